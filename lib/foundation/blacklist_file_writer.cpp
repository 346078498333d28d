// The rules-file writer: every section, in a fixed order, in the text that
// blacklist_file_reader.cpp reads back.
#include <cstdio>
#include <string>

#include "foundation/blacklist_file.h"
#include "foundation/blacklist_rules.h"

namespace {

// Items on one line of a list before the list goes on on the next.
constexpr int kItemsPerLine = 5;

// The quoted form of text: printable ASCII as itself (the backslash and the
// double quote escaped), tab, newline, vertical tab and form feed as C
// escapes, every other byte (also '@', '$' and '`', which shells and
// templates treat specially) as \xHH; at most kBlacklistMaxQuoted
// characters between the quotes, cut before an escape that does not fit.
std::string Quote(const char* text)
{
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        auto b = static_cast<unsigned char>(*p);
        char piece[5];
        if (b == '\\' || b == '"') {
            snprintf(piece, sizeof piece, "\\%c", b);
        } else if (b == '\t' || b == '\n' || b == '\v' || b == '\f') {
            snprintf(piece, sizeof piece, "\\%c", b == '\t' ? 't' : b == '\n' ? 'n' : b == '\v' ? 'v' : 'f');
        } else if (b >= 32 && b <= 126 && b != '@' && b != '$' && b != '`') {
            snprintf(piece, sizeof piece, "%c", b);
        } else {
            snprintf(piece, sizeof piece, "\\x%02x", b);
        }
        std::string_view add = piece;
        if (out.size() - 1 + add.size() > kBlacklistMaxQuoted)
            break;
        out += add;
    }
    out += '"';
    return out;
}

class Writer {
public:
    explicit Writer(FILE* out) : out_(out) {}

    void Text(const char* text) { ok_ = ok_ && fputs(text, out_) >= 0; }
    void Section(const char* name)
    {
        Text("[");
        Text(name);
        Text("]\n");
    }
    void Int(const char* key, int32_t value) { ok_ = ok_ && fprintf(out_, "%s = %d\n", key, value) >= 0; }
    void Limit(const char* key, uint64_t value)
    {
        ok_ = ok_ && fprintf(out_, "%s = %llu\n", key, static_cast<unsigned long long>(value)) >= 0;
    }
    // Left out when unset or empty: the reader refuses an empty string.
    void String(const char* key, const char* value)
    {
        if (!value || !*value)
            return;
        ok_ = ok_ && fprintf(out_, "%s = %s\n", key, Quote(value).c_str()) >= 0;
    }
    // Empty items are left out (the reader refuses them); a line is broken
    // after every fifth item, and earlier when the next item would make it
    // longer than the reader's line buffer.
    void List(const char* key, const blacklist_list& list)
    {
        std::string line;
        int on_line = 0;
        for (uint32_t i = 0; i < list.count; ++i) {
            if (!list.items[i][0])
                continue;
            std::string item = Quote(list.items[i]);
            if (line.empty()) {
                line = std::string(key) + " = ";
            } else if (on_line == kItemsPerLine || line.size() + 2 + item.size() + 2 > kBlacklistMaxLine) {
                line += ",\n";
                Text(line.c_str());
                line.clear();
                on_line = 0;
            } else {
                line += ", ";
            }
            line += item;
            ++on_line;
        }
        if (!line.empty()) {
            line += "\n";
            Text(line.c_str());
        }
    }
    bool Ok() const { return ok_; }

private:
    FILE* out_;
    bool ok_ = true;
};

}  // namespace

int blacklist_write(const blacklist_rules* rules, FILE* out)
{
    Writer w(out);
    w.Section("Version");
    w.Int("major", rules->version.major);
    w.Int("minor", rules->version.minor);
    w.Text("\n");

    const blacklist_common_section& common = rules->common;
    w.Section("Common");
    w.String("black_char", common.black_char);
    w.List("black_prefix", common.black_prefix);
    w.List("black_suffix", common.black_suffix);
    w.List("black_dir_prefix", common.black_dir_prefix);
    w.List("black_name", common.black_name);
    w.Limit("max_length", common.max_length);
    w.Limit("max_path", common.max_path);
    w.Text("\n");

    const blacklist_file_section& file = rules->file;
    w.Section("File");
    w.String("black_char", file.black_char);
    w.List("black_ext", file.black_ext);
    w.List("black_name", file.black_name);
    w.List("black_prefix", file.black_prefix);
    w.List("black_suffix", file.black_suffix);
    w.List("black_glob", file.black_glob);
    w.Limit("max_size", file.max_size);
    w.Text("\n");

    const blacklist_directory_section& dir = rules->directory;
    w.Section("Directory");
    w.String("black_char", dir.black_char);
    w.List("black_name", dir.black_name);
    w.List("black_prefix", dir.black_prefix);
    w.List("black_suffix", dir.black_suffix);
    w.Text("\n");

    w.Section("EA");
    w.List("black_ea_name", rules->ea.black_ea_name);
    w.Text("\n");

    return w.Ok() && fflush(out) == 0 && !ferror(out) ? 0 : -1;
}

int blacklist_save(const blacklist_rules* rules, const char* path)
{
    FILE* out = path ? fopen(path, "w") : nullptr;
    if (!out)
        return -1;
    int result = blacklist_write(rules, out);
    // A full disk shows only at close: the save must not count as done.
    if (fclose(out) != 0)
        result = -1;
    return result;
}
