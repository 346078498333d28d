/*
 * Keeps a UTF-8 byte buffer and a cached UTF-16 copy of the same text in step. Byte edits change
 * text_ and length_, then call DropUtf16, which marks the copy stale by setting length16_ to 0
 * while the text is non-empty; data16() sees that state and converts again through ICU. UTF-16
 * edits run the other way: Edit16 assembles the full new text and SetFromUtf16 converts it and
 * installs both sides together. Both buffers follow the KeepBuffer sizing rule, and sources that
 * may alias the object's own bytes are copied before the buffer can move.
 */
#include "foundation/ustring.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string_view>

// ICU's UChar is char16_t in C++, so the UTF-16 buffer is handed over as is.
static_assert(sizeof(UChar) == sizeof(char16_t), "UChar must be 16 bits");

namespace {

using size_type = ustring::size_type;

// Room for `base` + `extra` as a 32-bit size, or std::length_error.
size_type CheckedRoom(uint64_t base, uint64_t extra)
{
    // Summed in 64 bits, so two 32-bit lengths cannot wrap before the check: 1 + 0xFFFFFFFF gives
    // 0x100000000 and throws instead of becoming 0.
    uint64_t total = base + extra;
    if (total > 0xFFFFFFFFull)
        throw std::length_error("ustring");
    return static_cast<size_type>(total);
}

void* Grow(void* p, size_t bytes)
{
    // With a null p this is a plain malloc. When realloc fails the old block stays valid, and the
    // throw happens before the caller assigns the result, so its pointer and capacity still match.
    void* q = std::realloc(p, bytes);
    if (!q)
        throw std::bad_alloc();
    return q;
}

// Sizing rule shared by both buffers: keep when cap >= need >= cap / 2.
bool KeepBuffer(size_type cap, size_type need)
{
    // A capacity of 100 is kept for needs 50 to 100; a need of 49 shrinks the buffer to 49 and 101
    // grows it to 101. Pointers from c_str() can therefore become stale on a shrinking edit as
    // well as on a growing one.
    return cap >= need && need >= cap / 2;
}

// The bound is tested before s[n] is read, so a source without a terminator is fine as long as max
// does not exceed its real length. With npos as max the scan relies on a zero unit.
size_t Units16(const char16_t* s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}

const UChar* AsUChar(const char16_t* s) { return reinterpret_cast<const UChar*>(s); }
UChar* AsUChar(char16_t* s) { return reinterpret_cast<UChar*>(s); }

void Warn(const char* what, UErrorCode err, const char* line)
{
    std::fprintf(stderr, "Warning: %s: error code %d at line %s\n", what, static_cast<int>(err), line);
}

// Searches run on string_view, whose npos is as wide as size_t; this maps it to the 32-bit npos
// that callers compare with.
size_type ToPos(size_t r)
{
    return r == std::string_view::npos ? ustring::npos : static_cast<size_type>(r);
}

// Takes c by reference because the view points at it; a by-value parameter would be gone when the
// view is used. A NUL gives the empty set, so the "not of" searches then accept the first byte
// they look at.
std::string_view OneByte(const char& c)
{
    return c ? std::string_view(&c, 1) : std::string_view();
}

// Maps 'A'-'Z' to lower case and every other byte to itself. Entry 0 stays 0, which compare()
// needs to recognise the end of folded text, and bytes from 128 up are untouched, so UTF-8
// sequences are never altered.
const unsigned char kFold[256] = {
#define R16(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14, b + 15
    R16(0), R16(16), R16(32), R16(48),
    64, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', 91, 92, 93, 94, 95,
    R16(96), R16(112), R16(128), R16(144), R16(160), R16(176), R16(192), R16(208),
    R16(224), R16(240)
#undef R16
};

}  // namespace

// ---- construction --------------------------------------------------------

ustring::ustring()
    : text_(static_cast<char*>(Grow(nullptr, 4))), length_(0), capacity_(4),
      text16_(static_cast<char16_t*>(Grow(nullptr, 4 * sizeof(char16_t)))), length16_(0), capacity16_(4)
{
    text_[0] = 0;
    text16_[0] = 0;
}

// Delegating to the default constructor first gives AppendBytes valid buffers to work on. It also
// makes the object count as constructed, so the destructor frees both buffers if the append
// throws.
ustring::ustring(const char* s) : ustring() { AppendBytes(s, std::strlen(s)); }

ustring::ustring(char c) : ustring() { append(c); }

ustring::ustring(const ustring& other) : ustring() { AppendBytes(other.text_, other.length_); }

// The source receives the fresh empty buffers, so it stays a usable empty string rather than one
// with null pointers.
ustring::ustring(ustring&& other) noexcept : ustring() { swap(other); }

ustring::ustring(const std::string& s) : ustring() { AppendBytes(s.c_str(), std::strlen(s.c_str())); }

ustring::ustring(const char16_t* s) : ustring() { assign16(s); }

ustring::~ustring()
{
    // Both blocks come from realloc, so free() is the matching release. Any buffer installed in
    // text_ or text16_ must come from the same allocator family.
    std::free(text_);
    std::free(text16_);
    text_ = nullptr;
    text16_ = nullptr;
}

ustring& ustring::operator=(const ustring& other)
{
    // Without this test a self-assignment would clear the text before copying it.
    if (this != &other) {
        clear();
        AppendBytes(other.text_, other.length_);
    }
    return *this;
}

ustring& ustring::operator=(ustring&& other) noexcept
{
    // The source ends up holding this object's former text and buffers, not an empty string; they
    // are released when the source is destroyed or resized.
    swap(other);
    return *this;
}

ustring& ustring::operator=(const char* s) { return assign(s, npos); }

ustring& ustring::operator=(const std::string& s)
{
    clear();
    return append(s);
}

ustring& ustring::operator=(char c)
{
    clear();
    return append(c);
}

ustring& ustring::operator=(const char16_t* s) { return assign16(s); }

ustring& ustring::assign(const char* s, size_type n)
{
    // Measured before anything is cleared, because s may point into the text that clear() cuts to
    // nothing.
    size_t len = strnlen(s, n);
    if (s == text_) {
        // The own text assigned to itself: at most a cut, buffers kept.
        if (len < length_) {
            length_ = static_cast<size_type>(len);
            text_[length_] = 0;
            DropUtf16();
        }
    } else if (InsideOwnBuffer(s)) {
        std::string copy(s, len);
        clear();
        AppendBytes(copy.data(), copy.size());
    } else {
        clear();
        AppendBytes(s, len);
    }
    return *this;
}

ustring& ustring::assign(const ustring& s, size_type pos, size_type n)
{
    // The copy is taken before clear(), so s may be this very object, and an out-of-range pos
    // throws while the old text is still intact.
    ustring part = s.substr(pos, n);
    clear();
    return append(part);
}

ustring& ustring::assign(const std::string& s, size_type pos, size_type n)
{
    if (pos > s.size())
        throw std::out_of_range("basic_string::substr");
    clear();
    return append(s, pos, n);
}

ustring& ustring::assign(char c, size_type n)
{
    clear();
    return append(c, n);
}

void ustring::clear()
{
    // Both buffers keep their capacity here. The next append applies the sizing rule, so a short
    // text after a long one may shrink the block then.
    length_ = 0;
    text_[0] = 0;
    DropUtf16();
}

void ustring::swap(ustring& other) noexcept
{
    std::swap(text_, other.text_);
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
    std::swap(text16_, other.text16_);
    std::swap(length16_, other.length16_);
    std::swap(capacity16_, other.capacity16_);
}

// ---- appending -------------------------------------------------------------

ustring& ustring::append(const char* s) { return append(s, npos); }

ustring& ustring::append(const char* s, size_type n)
{
    size_t len = strnlen(s, n);
    // Appending a string to itself also lands here, since its text_ is inside its own buffer.
    // Growing the buffer could move it and leave s pointing at freed memory, hence the copy.
    if (InsideOwnBuffer(s)) {
        std::string copy(s, len);
        AppendBytes(copy.data(), copy.size());
    } else {
        AppendBytes(s, len);
    }
    return *this;
}

ustring& ustring::append(const ustring& s) { return append(s.text_, s.length_); }

ustring& ustring::append(const ustring& s, size_type pos, size_type n) { return append(s.substr(pos, n)); }

ustring& ustring::append(const std::string& s) { return append(s, 0, npos); }

ustring& ustring::append(const std::string& s, size_type pos, size_type n)
{
    if (pos > s.size())
        throw std::out_of_range("basic_string::substr");
    size_t avail = s.size() - pos;
    size_t take = n < avail ? n : avail;
    // The NUL scan starts at pos, not at the start of s: for the bytes a, NUL, b, c a pos of 2
    // appends "bc", while a pos of 0 appends "a".
    AppendBytes(s.data() + pos, strnlen(s.data() + pos, take));
    return *this;
}

ustring& ustring::append(char c, size_type n)
{
    if (c == '\0')
        return *this;  // a NUL byte would end the text anyway
    // Room is the old text, the n new bytes and the terminator: a length of 3 with n = 2 needs 6.
    Reserve8(CheckedRoom(length_ + 1ull, n));
    std::memset(text_ + length_, c, n);
    length_ += n;
    text_[length_] = 0;
    DropUtf16();
    return *this;
}

// Every caller passes bytes already cut at their first NUL, because nothing here looks for one.
// The terminator is rewritten after the copy, and the UTF-16 copy is dropped last, once the new
// bytes are in place.
void ustring::AppendBytes(const char* s, size_t n)
{
    Reserve8(CheckedRoom(length_ + 1ull, n));
    std::memcpy(text_ + length_, s, n);
    length_ += static_cast<size_type>(n);
    text_[length_] = 0;
    DropUtf16();
}

// ---- UTF-16 side -----------------------------------------------------------

const char16_t* ustring::data16() const
{
    // Zero units beside a non-empty text means "not built". A failed build leaves that state as it
    // was, so each later call tries again and warns again; meanwhile the result is an empty,
    // terminated string.
    if (length16_ == 0 && length_ != 0)
        BuildUtf16();
    return text16_;
}

ustring::size_type ustring::length16() const
{
    data16();
    return length16_;
}

ustring& ustring::append16(const char16_t* s) { return append16(s, npos); }

ustring& ustring::append16(const char16_t* s, size_type n)
{
    Edit16(s, Units16(s, n), false);
    return *this;
}

ustring& ustring::append16(char16_t c, size_type n)
{
    if (c == 0)
        return *this;
    // Calling length16() builds the copy if needed, so the size check sees the real length before
    // n units are allocated. A lone surrogate cannot be converted to UTF-8 and leaves the text
    // unchanged, so the two halves of a pair must be appended in one call.
    CheckedRoom(length16() + 1ull, n);
    std::u16string units(n, c);
    Edit16(units.data(), units.size(), false);
    return *this;
}

ustring& ustring::assign16(const char16_t* s) { return assign16(s, npos); }

ustring& ustring::assign16(const char16_t* s, size_type n)
{
    Edit16(s, Units16(s, n), true);
    return *this;
}

ustring& ustring::assign16(char16_t c, size_type n)
{
    if (c == 0) {
        clear();
        return *this;
    }
    std::u16string units(n, c);
    Edit16(units.data(), units.size(), true);
    return *this;
}

// Builds the whole new text in a separate string and hands it to SetFromUtf16, so the object keeps
// its old content until the conversion to UTF-8 has succeeded.
void ustring::Edit16(const char16_t* s, size_t n, bool replace_all)
{
    std::u16string result;
    if (!replace_all) {
        // An edit on a copy that could not be built would drop the old text.
        if (length16_ == 0 && length_ != 0 && BuildUtf16() < 0)
            return;
        CheckedRoom(length16_ + 1ull, n);
        result.assign(text16_, length16_);
    }
    result.append(s, n);  // s may lie in text16_: copied before it changes
    SetFromUtf16(result.data(), result.size());
}

int ustring::BuildUtf16() const
{
    UErrorCode err = U_ZERO_ERROR;
    int32_t units = 0;
    // A first call with no destination makes ICU report the units needed. U_BUFFER_OVERFLOW_ERROR
    // is the normal answer to it, so it is excluded from the failures. Six bytes made of one
    // three-byte character and "uro" give 4 units, and 5 are reserved with the terminator.
    u_strFromUTF8(nullptr, 0, &units, text_, -1, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        Warn("u_strFromUTF8", err, "921");
        DropUtf16();
        return -1;
    }
    Reserve16(CheckedRoom(static_cast<uint32_t>(units), 1));
    err = U_ZERO_ERROR;
    u_strFromUTF8(AsUChar(text16_), static_cast<int32_t>(capacity16_), &units, text_, -1, &err);
    if (U_FAILURE(err)) {
        Warn("u_strFromUTF8", err, "921");
        DropUtf16();
        return -1;
    }
    length16_ = static_cast<size_type>(units);
    text16_[length16_] = 0;
    return 0;
}

int ustring::SetFromUtf16(const char16_t* u, size_t n)
{
    // ICU takes lengths as int32_t, so a larger count could not be passed on.
    if (n > 0x7FFFFFFFu)
        throw std::length_error("ustring");
    UErrorCode err = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8(nullptr, 0, &bytes, AsUChar(u), static_cast<int32_t>(n), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        Warn("u_strToUTF8", err, "888");
        return -1;  // object left as it was
    }
    // Convert into a fresh buffer first so a late failure changes nothing.
    size_type room = CheckedRoom(static_cast<uint32_t>(bytes), 1);
    char* out = static_cast<char*>(Grow(nullptr, room));
    err = U_ZERO_ERROR;
    u_strToUTF8(out, static_cast<int32_t>(room), &bytes, AsUChar(u), static_cast<int32_t>(n), &err);
    if (U_FAILURE(err)) {
        std::free(out);
        Warn("u_strToUTF8", err, "888");
        return -1;
    }
    out[bytes] = 0;
    std::u16string units(u, n);  // u may be our own UTF-16 buffer
    // room counts the terminator, so the memcpy brings it along. In the other branch text_ takes
    // ownership of out, whose size is exactly room, and capacity_ has to be updated with it.
    if (KeepBuffer(capacity_, room)) {
        std::memcpy(text_, out, room);
        std::free(out);
    } else {
        std::free(text_);
        text_ = out;
        capacity_ = room;
    }
    length_ = static_cast<size_type>(bytes);
    // The units are already at hand, so the cache is filled directly and the next data16() needs
    // no conversion back.
    Reserve16(CheckedRoom(units.size(), 1));
    std::memcpy(text16_, units.data(), units.size() * sizeof(char16_t));
    length16_ = static_cast<size_type>(units.size());
    text16_[length16_] = 0;
    return 0;
}

// ---- buffers ----------------------------------------------------------------

void ustring::Reserve8(size_type need)
{
    // Callers include the current length and terminator in need, so a shrinking realloc never cuts
    // live text.
    if (KeepBuffer(capacity_, need))
        return;
    text_ = static_cast<char*>(Grow(text_, need));
    capacity_ = need;
}

// Const because data16() fills the cache on const objects; the buffer fields are mutable for that.
// need counts units, so the allocation is twice as many bytes.
void ustring::Reserve16(size_type need) const
{
    if (KeepBuffer(capacity16_, need))
        return;
    text16_ = static_cast<char16_t*>(Grow(text16_, static_cast<size_t>(need) * sizeof(char16_t)));
    capacity16_ = need;
}

void ustring::DropUtf16() const
{
    length16_ = 0;
    text16_[0] = 0;
}

bool ustring::InsideOwnBuffer(const void* p) const
{
    // Compared as integers because ordering pointers into unrelated objects is unspecified. The
    // range covers the full capacity, not just the text, since a realloc moves all of it.
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(text_);
    return a >= b && a < b + capacity_;
}

// ---- access and search -------------------------------------------------------

ustring::CharRef& ustring::CharRef::operator=(char c)
{
    // The length is checked at the time of the write, not when operator[] made the reference.
    // Writing NUL at position 2 of "hello" leaves "he" with length 2, and that NUL serves as the
    // terminator.
    if (pos_ >= owner_->length_)
        return *this;  // the terminator and beyond are not writable
    owner_->text_[pos_] = c;
    if (c == '\0')
        owner_->length_ = pos_;
    owner_->DropUtf16();
    return *this;
}

ustring ustring::substr(size_type pos, size_type n) const
{
    // A pos equal to the length is allowed and gives an empty string. Positions count bytes, so a
    // cut can split a multi-byte character.
    if (pos > length_)
        throw std::out_of_range("substr");
    size_type avail = length_ - pos;
    ustring part;
    part.AppendBytes(text_ + pos, n < avail ? n : avail);
    return part;
}

ustring::size_type ustring::find(const char* s, size_type pos) const
{
    // An empty s is found at pos, but only while pos is before the end; std::string would also
    // accept pos equal to the length.
    if (pos >= length_)
        return npos;
    return ToPos(std::string_view(text_, length_).find(s, pos));
}

ustring::size_type ustring::find(char c, size_type pos) const
{
    if (pos >= length_ || c == '\0')
        return npos;
    return ToPos(std::string_view(text_, length_).find(c, pos));
}

ustring::size_type ustring::rfind(const char* s, size_type pos) const
{
    // Tested first because length_ - 1 would wrap around on an empty text. The start is then
    // clamped to the last byte, so an empty s in "abc" is found at 2, where std::string gives 3.
    if (length_ == 0)
        return npos;
    size_type start = pos < length_ - 1 ? pos : length_ - 1;
    return ToPos(std::string_view(text_, length_).rfind(s, start));
}

ustring::size_type ustring::rfind(char c, size_type pos) const
{
    if (length_ == 0 || c == '\0')
        return npos;
    size_type start = pos < length_ - 1 ? pos : length_ - 1;
    return ToPos(std::string_view(text_, length_).rfind(c, start));
}

ustring::size_type ustring::find_first_of(const char* set, size_type pos) const
{
    if (pos >= length_ || !*set)
        return npos;
    return ToPos(std::string_view(text_, length_).find_first_of(set, pos));
}

ustring::size_type ustring::find_first_of(char c, size_type pos) const
{
    if (pos >= length_ || c == '\0')
        return npos;
    return ToPos(std::string_view(text_, length_).find(c, pos));
}

ustring::size_type ustring::find_first_not_of(const char* set, size_type pos) const
{
    if (pos >= length_)
        return npos;
    return ToPos(std::string_view(text_, length_).find_first_not_of(set, pos));
}

ustring::size_type ustring::find_first_not_of(char c, size_type pos) const
{
    // There is no early return for NUL here, unlike find(): OneByte turns it into an empty set, so
    // pos itself is the answer.
    if (pos >= length_)
        return npos;
    return ToPos(std::string_view(text_, length_).find_first_not_of(OneByte(c), pos));
}

ustring::size_type ustring::find_last_of(const char* set, size_type pos) const
{
    if (length_ == 0 || !*set)
        return npos;
    size_type start = pos < length_ - 1 ? pos : length_ - 1;
    return ToPos(std::string_view(text_, length_).find_last_of(set, start));
}

ustring::size_type ustring::find_last_of(char c, size_type pos) const
{
    return rfind(c, pos);
}

ustring::size_type ustring::find_last_not_of(const char* set, size_type pos) const
{
    if (length_ == 0)
        return npos;
    size_type start = pos < length_ - 1 ? pos : length_ - 1;
    return ToPos(std::string_view(text_, length_).find_last_not_of(set, start));
}

ustring::size_type ustring::find_last_not_of(char c, size_type pos) const
{
    if (length_ == 0)
        return npos;
    size_type start = pos < length_ - 1 ? pos : length_ - 1;
    return ToPos(std::string_view(text_, length_).find_last_not_of(OneByte(c), start));
}

// ---- in-place edits ------------------------------------------------------------

ustring& ustring::trim_left(const char* set)
{
    if (!*set || length_ == 0)
        return *this;
    std::string own_set;
    if (InsideOwnBuffer(set))
        set = (own_set = set).c_str();
    // For "  ab" first is 2 and keep is 2, so two bytes move to the front. When all bytes are in
    // the set first is npos and the text becomes empty. memmove is needed because the two ranges
    // can overlap.
    size_type first = find_first_not_of(set);
    size_type keep = first == npos ? 0 : length_ - first;
    if (keep != length_) {
        std::memmove(text_, text_ + (length_ - keep), keep);
        length_ = keep;
        text_[length_] = 0;
        DropUtf16();
    }
    return *this;
}

ustring& ustring::trim_right(const char* set)
{
    if (!*set || length_ == 0)
        return *this;
    std::string own_set;
    if (InsideOwnBuffer(set))
        set = (own_set = set).c_str();
    size_type last = find_last_not_of(set);
    size_type keep = last == npos ? 0 : last + 1;
    if (keep != length_) {
        length_ = keep;
        text_[length_] = 0;
        DropUtf16();
    }
    return *this;
}

ustring& ustring::trim(const char* set)
{
    // The set is read twice, and trim_right may write its terminator into the middle of a set that
    // lies in this text, so trim_left would see a shorter one. Trimming the right end first also
    // leaves fewer bytes to move.
    std::string own_set;
    if (InsideOwnBuffer(set))
        set = (own_set = set).c_str();
    trim_right(set);
    return trim_left(set);
}

// The result is 0 in every case, not a count of changes. With a NUL as `to` the first match ends
// the text: "a,b,c" with ',' becomes "a".
int ustring::replace(char from, char to)
{
    if (from == '\0')
        return 0;
    for (size_type i = 0; i < length_; ++i) {
        if (text_[i] != from)
            continue;
        if (to == '\0') {
            length_ = i;
            text_[i] = 0;
            break;
        }
        text_[i] = to;
    }
    DropUtf16();
    return 0;
}

// ---- comparison and Unicode ------------------------------------------------------

int ustring::ncompare(const ustring& a, const ustring& b, size_type n)
{
    const auto* l = reinterpret_cast<const unsigned char*>(a.text_);
    const auto* r = reinterpret_cast<const unsigned char*>(b.text_);
    for (size_type i = 0; i < n; ++i) {
        // Stopping at a shared NUL keeps the loop inside both buffers even when n is larger than
        // either text; if only one text has ended, the bytes differ and the loop stops too.
        if (l[i] != r[i] || l[i] == 0)
            return l[i] - r[i];
    }
    return 0;
}

int ustring::compare(const ustring& a, const ustring& b, bool ignore_case)
{
    const auto* l = reinterpret_cast<const unsigned char*>(a.text_);
    const auto* r = reinterpret_cast<const unsigned char*>(b.text_);
    for (size_t i = 0;; ++i) {
        // Bytes are compared unsigned, so those from 128 up sort after ASCII. Folding goes to
        // lower case, which can change the order against the characters between 'Z' and 'a': 'A'
        // against '_' is 65 - 95 = -30 plainly, but 97 - 95 = 2 when folded.
        unsigned char x = ignore_case ? kFold[l[i]] : l[i];
        unsigned char y = ignore_case ? kFold[r[i]] : r[i];
        if (x != y || x == 0)
            return x - y;
    }
}

ustring ustring::normalize(const ustring& src, int form)
{
    ustring result;
    if (src.empty())
        return result;
    const char16_t* units = src.data16();
    if (src.length16_ == 0)
        return result;  // the UTF-16 build has reported its failure
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* norm = nullptr;
    if (form == 0)
        norm = unorm2_getNFCInstance(&err);
    else if (form == 1)
        norm = unorm2_getNFDInstance(&err);
    else
        err = U_ILLEGAL_ARGUMENT_ERROR;
    int32_t need = 0;
    // The sizing call is skipped when no normalizer was obtained, and an unknown form then ends in
    // the warning below. The instances are ICU's shared singletons and must not be closed here.
    if (U_SUCCESS(err))
        need = unorm2_normalize(norm, AsUChar(units), -1, nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        Warn("unorm_normalize", err, "988");
        return result;
    }
    // One unit extra leaves room for ICU's terminator. For 'e' followed by U+0301 in form 0, need
    // is 1 and the buffer holds 2 units.
    std::u16string out(static_cast<size_t>(need) + 1, u'\0');
    err = U_ZERO_ERROR;
    int32_t got = unorm2_normalize(norm, AsUChar(units), -1, AsUChar(out.data()),
                                   static_cast<int32_t>(out.size()), &err);
    if (U_FAILURE(err)) {
        Warn("unorm_normalize", err, "988");
        return result;
    }
    result.SetFromUtf16(out.data(), static_cast<size_t>(got));
    return result;
}

bool ustring::is_valid_utf8() const
{
    if (length_ == 0)
        return true;
    UErrorCode err = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, text_, -1, &err);
    // This is a sizing call without a destination, so a valid text normally ends in
    // U_BUFFER_OVERFLOW_ERROR; testing U_FAILURE would reject it. The cached UTF-16 copy is
    // neither used nor changed, and nothing is printed.
    return err != U_INVALID_CHAR_FOUND;
}

// ---- non-member operators ------------------------------------------------------------

ustring operator+(const ustring& a, const ustring& b) { return ustring(a).append(b); }
ustring operator+(const ustring& a, const char* b) { return ustring(a).append(b); }
ustring operator+(const ustring& a, char b) { return ustring(a).append(b); }
// If b cannot be converted, append16 leaves the copy alone and the result equals a.
ustring operator+(const ustring& a, const char16_t* b) { return ustring(a).append16(b); }
ustring operator+(const ustring& a, char16_t b) { return ustring(a).append16(b); }

// Equality is by bytes, so a composed and a decomposed form of the same character differ unless
// both were normalized first.
bool operator==(const ustring& a, const ustring& b) { return ustring::compare(a, b) == 0; }
bool operator!=(const ustring& a, const ustring& b) { return ustring::compare(a, b) != 0; }
bool operator<(const ustring& a, const ustring& b) { return ustring::compare(a, b) < 0; }
bool operator>(const ustring& a, const ustring& b) { return ustring::compare(a, b) > 0; }

// write() is unformatted output, so a width or fill set on the stream has no effect.
std::ostream& operator<<(std::ostream& os, const ustring& s)
{
    if (!s.c_str())
        os.setstate(std::ios::badbit);
    else
        os.write(s.c_str(), s.length());
    return os;
}

// Reads one whitespace-delimited word. The target is assigned only after a successful read, so at
// end of input it keeps its old text.
std::istream& operator>>(std::istream& is, ustring& s)
{
    std::string word;
    if (is >> word)
        s = word;
    return is;
}
