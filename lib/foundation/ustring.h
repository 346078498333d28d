// ustring: the library's string type.
//
// Holds NUL-terminated UTF-8 bytes (authoritative) and, beside them, a UTF-16
// copy that is built on demand and dropped whenever the UTF-8 side changes.
// Equality and order are plain byte order of the UTF-8 side (which equals
// code-point order), so a std::map<ustring, T> is ordered by code points.
//
// Contract highlights:
// - Neither side ever holds an embedded NUL: every copy from a source stops
//   at its first NUL byte (or unit), whatever length the caller gives, and
//   writing a NUL through operator[] ends the text there.
// - Buffers are sized exactly: a request for room n keeps the buffer when
//   capacity >= n >= capacity / 2, otherwise reallocates it to exactly n.
//   A fresh object owns a 4-byte and a 4-unit buffer.
// - A source that lies anywhere inside the object's own buffer is copied
//   before the buffer is touched, so s.append(s.c_str() + 2) is safe.
// - Lengths are 32-bit; an operation whose result would not fit throws
//   std::length_error. Out-of-range positions throw std::out_of_range
//   ("substr" for ustring sources, "basic_string::substr" for std::string).
// - Unicode conversion failures never throw: one warning line goes to
//   standard error and the caller sees an empty result. A UTF-16 edit whose
//   result cannot be turned back into UTF-8 leaves the object unchanged.
// - Null const char* arguments are not accepted.
// - No internal locking; data16() fills the cached UTF-16 copy even on a
//   const object, so an object shared by threads needs its owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

class ustring {
public:
    using size_type = uint32_t;
    // Not-found result of the searches and "to the end" length.
    static constexpr size_type npos = 0xFFFFFFFFu;

    ustring();
    ustring(const char* s);
    explicit ustring(char c);
    ustring(const ustring& other);
    ustring(ustring&& other) noexcept;
    ustring(const std::string& s);  // up to its first NUL byte
    ustring(const char16_t* s);     // NUL-terminated UTF-16
    ~ustring();

    ustring& operator=(const ustring& other);
    ustring& operator=(ustring&& other) noexcept;
    ustring& operator=(const char* s);
    ustring& operator=(const std::string& s);
    ustring& operator=(char c);
    ustring& operator=(const char16_t* s);

    // At most n bytes of s (fewer at its first NUL).
    ustring& assign(const char* s, size_type n);
    ustring& assign(const ustring& s, size_type pos, size_type n = npos);
    ustring& assign(const std::string& s, size_type pos, size_type n = npos);
    ustring& assign(char c, size_type n);
    void clear();
    void swap(ustring& other) noexcept;

    ustring& append(const char* s);
    ustring& append(const char* s, size_type n);
    ustring& append(const ustring& s);
    ustring& append(const ustring& s, size_type pos, size_type n = npos);
    ustring& append(const std::string& s);
    ustring& append(const std::string& s, size_type pos, size_type n = npos);
    ustring& append(char c, size_type n = 1);
    ustring& operator+=(const char* s) { return append(s); }
    ustring& operator+=(const ustring& s) { return append(s); }
    ustring& operator+=(const std::string& s) { return append(s); }
    ustring& operator+=(char c) { return append(c); }

    // UTF-16 side. Each edit rebuilds the UTF-8 side afterwards.
    const char16_t* data16() const;
    size_type length16() const;  // units of data16()
    ustring& append16(const char16_t* s);
    ustring& append16(const char16_t* s, size_type n);
    ustring& append16(char16_t c, size_type n = 1);
    ustring& assign16(const char16_t* s);
    ustring& assign16(const char16_t* s, size_type n);
    ustring& assign16(char16_t c, size_type n = 1);
    ustring& operator+=(const char16_t* s) { return append16(s); }
    ustring& operator+=(char16_t c) { return append16(c); }

    const char* c_str() const { return text_; }
    char* c_str() { return text_; }
    size_type length() const { return length_; }
    size_type size() const { return length_; }
    bool empty() const { return length_ == 0; }
    size_type capacity() const { return capacity_; }
    size_type capacity16() const { return capacity16_; }

    // Write access to one byte; drops the UTF-16 copy when written, and a
    // NUL written here ends the text at that position.
    class CharRef {
    public:
        operator char() const { return owner_->text_[pos_]; }
        CharRef& operator=(char c);
        CharRef& operator=(const CharRef& other) { return *this = static_cast<char>(other); }

    private:
        friend class ustring;
        CharRef(ustring* owner, size_type pos) : owner_(owner), pos_(pos) {}
        ustring* owner_;
        size_type pos_;
    };
    // Unchecked positions (0 <= i <= length()).
    char operator[](size_type i) const { return text_[i]; }
    CharRef operator[](size_type i) { return CharRef(this, i); }

    ustring substr(size_type pos = 0, size_type n = npos) const;

    size_type find(const char* s, size_type pos = 0) const;
    size_type find(char c, size_type pos = 0) const;
    size_type find(const ustring& s, size_type pos = 0) const { return find(s.c_str(), pos); }
    size_type rfind(const char* s, size_type pos = npos) const;
    size_type rfind(char c, size_type pos = npos) const;
    size_type rfind(const ustring& s, size_type pos = npos) const { return rfind(s.c_str(), pos); }
    size_type find_first_of(const char* set, size_type pos = 0) const;
    size_type find_first_of(char c, size_type pos = 0) const;
    size_type find_first_of(const ustring& set, size_type pos = 0) const { return find_first_of(set.c_str(), pos); }
    size_type find_first_not_of(const char* set, size_type pos = 0) const;
    size_type find_first_not_of(char c, size_type pos = 0) const;
    size_type find_first_not_of(const ustring& set, size_type pos = 0) const { return find_first_not_of(set.c_str(), pos); }
    size_type find_last_of(const char* set, size_type pos = npos) const;
    size_type find_last_of(char c, size_type pos = npos) const;
    size_type find_last_of(const ustring& set, size_type pos = npos) const { return find_last_of(set.c_str(), pos); }
    size_type find_last_not_of(const char* set, size_type pos = npos) const;
    size_type find_last_not_of(char c, size_type pos = npos) const;
    size_type find_last_not_of(const ustring& set, size_type pos = npos) const { return find_last_not_of(set.c_str(), pos); }

    // Remove leading / trailing / both runs of bytes from set, in place.
    ustring& trim_left(const char* set = " \t\n\v\f\r");
    ustring& trim_right(const char* set = " \t\n\v\f\r");
    ustring& trim(const char* set = " \t\n\v\f\r");

    // Every byte `from` becomes `to` (a NUL `to` ends the text there); 0.
    int replace(char from, char to);

    // strncmp on unsigned bytes; 0 when n is 0.
    static int ncompare(const ustring& a, const ustring& b, size_type n);
    // <0, 0, >0; ignore_case folds only 'A'-'Z'.
    static int compare(const ustring& a, const ustring& b, bool ignore_case);
    static int compare(const ustring& a, const ustring& b) { return compare(a, b, false); }
    // form 0: NFC, form 1: NFD. Empty on failure.
    static ustring normalize(const ustring& src, int form);
    bool is_valid_utf8() const;

private:
    void Reserve8(size_type need);
    void Reserve16(size_type need) const;
    void DropUtf16() const;
    void AppendBytes(const char* s, size_t n);  // s not inside own buffer
    bool InsideOwnBuffer(const void* p) const;
    int BuildUtf16() const;
    // Replaces both sides by the UTF-16 text u (n units); unchanged on failure.
    int SetFromUtf16(const char16_t* u, size_t n);
    void Edit16(const char16_t* s, size_t n, bool replace_all);

    char* text_;
    size_type length_;
    size_type capacity_;
    mutable char16_t* text16_;
    mutable size_type length16_;
    mutable size_type capacity16_;
};

ustring operator+(const ustring& a, const ustring& b);
ustring operator+(const ustring& a, const char* b);
ustring operator+(const ustring& a, char b);
ustring operator+(const ustring& a, const char16_t* b);
ustring operator+(const ustring& a, char16_t b);
bool operator==(const ustring& a, const ustring& b);
bool operator!=(const ustring& a, const ustring& b);
bool operator<(const ustring& a, const ustring& b);
bool operator>(const ustring& a, const ustring& b);
std::ostream& operator<<(std::ostream& os, const ustring& s);
std::istream& operator>>(std::istream& is, ustring& s);

template <>
struct std::hash<ustring> {
    size_t operator()(const ustring& s) const noexcept
    {
        return std::hash<std::string_view>()(std::string_view(s.c_str(), s.length()));
    }
};
