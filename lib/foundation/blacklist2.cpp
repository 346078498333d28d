/*
 * Guards one rule set with a pthread mutex and forwards the work to the blacklist_* C functions.
 * Loading, saving, checking and copying take the mutex through a scope guard, whereas Lock and
 * Unlock leave the pairing to the caller, who edits sections in between with the static functions.
 * Whenever the rules are freed outside the destructor, they are initialised or copied into again
 * before the mutex is released, so the next holder finds a usable set.
 */
#include "foundation/blacklist2.h"

#include <new>

namespace {

// Holds the mutex for the lifetime of a scope, so early returns and the bad_alloc throws release
// it too. Copying is deleted because a second guard would unlock the same mutex twice.
class Held {
public:
    explicit Held(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~Held() { pthread_mutex_unlock(mutex_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    pthread_mutex_t* mutex_;
};

// Adds value to list unless an item equals it ignoring ASCII case.
int AddOnce(blacklist_list* list, const ustring& value)
{
    // A value already present counts as success, so callers cannot tell it from a fresh insert; -1
    // is left for a failed add.
    if (blacklist_list_contains(list, value.c_str()))
        return 0;
    return blacklist_list_add(list, value.c_str());
}

}  // namespace

BlackList2::BlackList2()
{
    pthread_mutex_init(&mutex_, nullptr);
    blacklist_init(&rules_);
}

BlackList2::BlackList2(const BlackList2& other)
{
    pthread_mutex_init(&mutex_, nullptr);
    // The source is const, but its mutex is mutable and can still be locked; it stays held until
    // the copy is done.
    Held theirs(&other.mutex_);  // nobody else can see this object yet
    if (blacklist_copy(&rules_, &other.rules_) != 0) {
        blacklist_init(&rules_);
        throw std::bad_alloc();
    }
}

BlackList2& BlackList2::operator=(const BlackList2& other)
{
    // Going on with the same object would lock one mutex twice and free the rules about to be
    // copied.
    if (this == &other)
        return *this;
    // Address order, so that a = b and b = a in two threads cannot deadlock.
    pthread_mutex_t* first = this < &other ? &mutex_ : &other.mutex_;
    pthread_mutex_t* second = this < &other ? &other.mutex_ : &mutex_;
    Held a(first);
    Held b(second);
    // The old rules go first, so a failed copy leaves this object empty and not with its former
    // contents.
    blacklist_free(&rules_);
    if (blacklist_copy(&rules_, &other.rules_) != 0) {
        blacklist_init(&rules_);
        throw std::bad_alloc();
    }
    return *this;
}

BlackList2::~BlackList2()
{
    {
        // The inner scope ends the guard before pthread_mutex_destroy, since a mutex must not be
        // destroyed while locked.
        Held held(&mutex_);
        blacklist_free(&rules_);
    }
    pthread_mutex_destroy(&mutex_);
}

BlackList2& BlackList2::Instance()
{
    // The language makes the first initialisation of a local static thread-safe, so concurrent
    // first callers get the same object.
    static BlackList2 instance;
    return instance;
}

void BlackList2::Reset()
{
    Held held(&mutex_);
    blacklist_free(&rules_);
    blacklist_init(&rules_);
}

int BlackList2::Load(const ustring& path)
{
    Held held(&mutex_);
    // The current rules are dropped before the file is opened, so a failed load does not bring
    // them back. The mutex is held through the whole read, and checks from other threads wait for
    // it.
    blacklist_free(&rules_);
    blacklist_init(&rules_);
    if (blacklist_load(&rules_, path.c_str()) == 0)
        return 0;
    blacklist_init(&rules_);  // load left it freed
    return -1;
}

int BlackList2::Save(const ustring& path)
{
    Held held(&mutex_);
    return blacklist_save(&rules_, path.c_str());
}

blacklist_rules* BlackList2::Lock()
{
    // No guard here: the mutex outlives this call, and the returned pointer may be used only until
    // Unlock. The mutex has default attributes and is not recursive, so the holder must not call
    // Load, Save, Reset or a Check method on the same object in between.
    pthread_mutex_lock(&mutex_);
    return &rules_;
}

void BlackList2::Unlock()
{
    pthread_mutex_unlock(&mutex_);
}

int BlackList2::CheckFilePath(const ustring& path)
{
    Held held(&mutex_);
    return blacklist_check_path(&rules_, 0, path.c_str());
}

int BlackList2::CheckDirPath(const ustring& path)
{
    Held held(&mutex_);
    return blacklist_check_path(&rules_, 1, path.c_str());
}

int BlackList2::CheckFileSize(uint64_t size)
{
    Held held(&mutex_);
    return blacklist_check_file_size(&rules_, size);
}

int BlackList2::CheckPathLength(uint64_t length)
{
    Held held(&mutex_);
    return blacklist_check_path_length(&rules_, length);
}

int BlackList2::SetVersion(blacklist_version_section* section, int major, int minor)
{
    section->major = major;
    section->minor = minor;
    return 0;
}

int BlackList2::AddCommonRule(blacklist_common_section* section, int id, const ustring& value)
{
    switch (id) {
    // The forbidden characters form one string, so setting them replaces the former set, while the
    // list rules below grow item by item.
    case BLACKLIST_RULE_CHAR: return blacklist_set_string(&section->black_char, value.c_str());
    case BLACKLIST_RULE_PREFIX: return AddOnce(&section->black_prefix, value);
    case BLACKLIST_RULE_SUFFIX: return AddOnce(&section->black_suffix, value);
    case BLACKLIST_RULE_NAME: return AddOnce(&section->black_name, value);
    case BLACKLIST_RULE_DIR_PREFIX: return AddOnce(&section->black_dir_prefix, value);
    default: return -1;
    }
}

int BlackList2::AddFileRule(blacklist_file_section* section, int id, const ustring& value)
{
    switch (id) {
    case BLACKLIST_RULE_CHAR: return blacklist_set_string(&section->black_char, value.c_str());
    case BLACKLIST_RULE_PREFIX: return AddOnce(&section->black_prefix, value);
    case BLACKLIST_RULE_SUFFIX: return AddOnce(&section->black_suffix, value);
    case BLACKLIST_RULE_NAME: return AddOnce(&section->black_name, value);
    case BLACKLIST_RULE_EXT: return AddOnce(&section->black_ext, value);
    case BLACKLIST_RULE_GLOB: return AddOnce(&section->black_glob, value);
    default: return -1;
    }
}

int BlackList2::AddDirectoryRule(blacklist_directory_section* section, int id, const ustring& value)
{
    switch (id) {
    case BLACKLIST_RULE_CHAR: return blacklist_set_string(&section->black_char, value.c_str());
    case BLACKLIST_RULE_PREFIX: return AddOnce(&section->black_prefix, value);
    case BLACKLIST_RULE_SUFFIX: return AddOnce(&section->black_suffix, value);
    case BLACKLIST_RULE_NAME: return AddOnce(&section->black_name, value);
    default: return -1;
    }
}

int BlackList2::RemoveCommonRule(blacklist_common_section* section, int id, const ustring& value)
{
    blacklist_list* list = nullptr;
    switch (id) {
    case BLACKLIST_RULE_PREFIX: list = &section->black_prefix; break;
    case BLACKLIST_RULE_SUFFIX: list = &section->black_suffix; break;
    case BLACKLIST_RULE_NAME: list = &section->black_name; break;
    case BLACKLIST_RULE_DIR_PREFIX: list = &section->black_dir_prefix; break;
    // BLACKLIST_RULE_CHAR ends here as well: it names a string, not a list, so there is no item to
    // take out.
    default: return -1;
    }
    // Matching is stricter than in AddOnce, which ignores case: with "TMP" in the list, adding
    // "tmp" does nothing and removing "tmp" leaves "TMP" in place.
    blacklist_list_remove(list, value.c_str());
    return 0;
}

int BlackList2::SetCommonLimit(blacklist_common_section* section, int id, uint64_t value)
{
    switch (id) {
    case BLACKLIST_RULE_MAX_LENGTH: section->max_length = value; return 0;
    case BLACKLIST_RULE_MAX_PATH: section->max_path = value; return 0;
    default: return -1;
    }
}

int BlackList2::SetFileLimit(blacklist_file_section* section, int id, uint64_t value)
{
    if (id != BLACKLIST_RULE_MAX_SIZE)
        return -1;
    section->max_size = value;
    return 0;
}
