/*
 * Owns the memory of a rule set: the strings, the lists and the items in them. Two tables name the
 * owned fields, and init, free and copy walk them, so a new string or list field needs an entry
 * there to be allocated, released and duplicated. Copying goes through the same add and set
 * functions that callers use to edit.
 */
#include "foundation/blacklist_rules.h"

#include <cstdlib>
#include <cstring>

#include "foundation/blacklist_match.h"

namespace {

// Room a list gets when it is first allocated; the Directory and EA lists
// rarely hold more than a couple of items.
constexpr uint32_t kListRoom = 4;
constexpr uint32_t kSmallListRoom = 2;

// Every owned field of the record, so that init, free and copy cannot miss
// one.
using StringAt = char** (*)(blacklist_rules*);
const StringAt kStrings[] = {
    [](blacklist_rules* r) { return &r->common.black_char; },
    [](blacklist_rules* r) { return &r->file.black_char; },
    [](blacklist_rules* r) { return &r->directory.black_char; },
};

// at finds the list inside a given record, so one table serves source and destination alike; room
// counts pointers, not bytes.
struct ListField {
    blacklist_list* (*at)(blacklist_rules*);
    uint32_t room;
};
const ListField kLists[] = {
    {[](blacklist_rules* r) { return &r->common.black_name; }, kListRoom},
    {[](blacklist_rules* r) { return &r->common.black_prefix; }, kListRoom},
    {[](blacklist_rules* r) { return &r->common.black_suffix; }, kListRoom},
    {[](blacklist_rules* r) { return &r->common.black_dir_prefix; }, kListRoom},
    {[](blacklist_rules* r) { return &r->file.black_prefix; }, kListRoom},
    {[](blacklist_rules* r) { return &r->file.black_suffix; }, kListRoom},
    {[](blacklist_rules* r) { return &r->file.black_glob; }, kListRoom},
    {[](blacklist_rules* r) { return &r->file.black_ext; }, kListRoom},
    {[](blacklist_rules* r) { return &r->file.black_name; }, kListRoom},
    {[](blacklist_rules* r) { return &r->directory.black_name; }, kSmallListRoom},
    {[](blacklist_rules* r) { return &r->directory.black_prefix; }, kSmallListRoom},
    {[](blacklist_rules* r) { return &r->directory.black_suffix; }, kSmallListRoom},
    {[](blacklist_rules* r) { return &r->ea.black_ea_name; }, kSmallListRoom},
};

void FreeList(blacklist_list* list)
{
    for (uint32_t i = 0; i < list->count; ++i)
        free(list->items[i]);
    free(list->items);
    *list = blacklist_list{};
}

}  // namespace

// Overwrites the record without freeing anything, so a record that still holds strings or lists
// must go through blacklist_free first.
int blacklist_init(blacklist_rules* rules)
{
    *rules = blacklist_rules{};
    // A list whose first room cannot be had stays unallocated and gets its
    // room on the first add.
    for (const ListField& field : kLists) {
        blacklist_list* list = field.at(rules);
        list->items = static_cast<char**>(calloc(field.room, sizeof(char*)));
        list->capacity = list->items ? field.room : 0;
    }
    return 0;
}

void blacklist_free(blacklist_rules* rules)
{
    for (StringAt at : kStrings) {
        free(*at(rules));
        *at(rules) = nullptr;
    }
    for (const ListField& field : kLists)
        FreeList(field.at(rules));
    *rules = blacklist_rules{};
}

int blacklist_copy(blacklist_rules* dst, const blacklist_rules* src)
{
    // Numbers come with the plain copy; every owned pointer is then cleared
    // and duplicated, so dst never shares storage with src.
    auto* source = const_cast<blacklist_rules*>(src);  // only read below
    *dst = *src;
    // This comes before the first step that can fail: the fail path frees dst, and would otherwise
    // free the storage of src.
    for (StringAt at : kStrings)
        *at(dst) = nullptr;
    for (const ListField& field : kLists)
        *field.at(dst) = blacklist_list{};

    for (StringAt at : kStrings)
        if (blacklist_set_string(at(dst), *at(source)) != 0)
            goto fail;
    for (const ListField& field : kLists) {
        const blacklist_list* from = field.at(source);
        for (uint32_t i = 0; i < from->count; ++i)
            if (blacklist_list_add(field.at(dst), from->items[i]) != 0)
                goto fail;
    }
    return 0;
fail:
    blacklist_free(dst);
    return -1;
}

int blacklist_list_add(blacklist_list* list, const char* text)
{
    if (list->count == list->capacity) {
        // Room doubles, 4 to 8 to 16. At 2147483648 the doubled 32-bit value wraps to 0, which the
        // next test turns into a failure.
        uint32_t room = list->capacity ? list->capacity * 2 : kListRoom;
        if (room <= list->capacity)
            return -1;
        auto* grown = static_cast<char**>(realloc(list->items, room * sizeof(char*)));
        if (!grown)
            return -1;
        // Stored before the text is duplicated, because realloc may have moved the block. If
        // strdup then fails, the list has more room but the same items and count.
        list->items = grown;
        list->capacity = room;
    }
    char* copy = strdup(text);
    if (!copy)
        return -1;
    list->items[list->count++] = copy;
    return 0;
}

bool blacklist_list_contains(const blacklist_list* list, const char* text)
{
    for (uint32_t i = 0; i < list->count; ++i)
        if (blacklist_match::Equal(text, list->items[i]))
            return true;
    return false;
}

void blacklist_list_remove(blacklist_list* list, const char* text)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        if (strcmp(list->items[i], text) == 0) {
            free(list->items[i]);
            // With a, b, c, removing a leaves c, b. This breaks the ascending walk, so the
            // function returns at once. When the last item is removed, its old pointer stays
            // beyond count, where no loop looks.
            list->items[i] = list->items[--list->count];
            return;
        }
    }
}

int blacklist_set_string(char** slot, const char* text)
{
    // The copy is made before the old string is freed, so text may point into the string that
    // *slot holds.
    char* copy = nullptr;
    if (text && !(copy = strdup(text)))
        return -1;
    free(*slot);
    *slot = copy;
    return 0;
}
