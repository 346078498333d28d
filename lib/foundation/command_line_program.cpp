#include "foundation/command_line_program.h"

#include "foundation/path.h"

#include <cctype>
#include <cstring>

namespace {

// How one interpreter reads its options (getopt style: a value is the rest
// of the word or the next word).
struct InterpreterSyntax {
    const char* names[4];
    // Short options that take a value.
    const char* valued;
    // Short options that run code given inline or read it from standard
    // input: no script follows.
    const char* inline_code;
    // Long options that take a value when it is not given after "=".
    const char* valued_long[4];
    // Words starting with "+" are options too ("bash +o posix").
    bool plus_options;
    // NAME=VALUE words before the program are assignments (env).
    bool assignments;
    // -S: its value is split into words that stand in its place (env).
    bool split_string;
};

const InterpreterSyntax kSyntaxes[] = {
    {{"sh", "bash", "dash", "ash"}, "coO", "cs", {"--rcfile", "--init-file"}, true, false, false},
    {{"env"}, "uCSa", "", {"--unset", "--chdir", "--split-string", "--argv0"}, false, true, true},
    {{"python"}, "cmWXQ", "cm", {"--check-hash-based-pycs"}, false, false, false},
    {{"perl"}, "eE", "eE", {}, false, false, false},
};

// The syntax of the interpreter `path` runs, or null when it is none.
const InterpreterSyntax* SyntaxOf(const std::string& path)
{
    std::string name = BaseName(path);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    for (const InterpreterSyntax& syntax : kSyntaxes)
        for (const char* known : syntax.names)
            if (known && name == known)
                return &syntax;
    return nullptr;
}

bool IsValuedLong(const InterpreterSyntax& syntax, const std::string& word)
{
    for (const char* option : syntax.valued_long)
        if (option && word == option)
            return true;
    return false;
}

// Puts the words of env's -S string at `at` (split at blanks; its quoting
// is not followed: a quoted blank inside an interpreter's option is not
// met in practice).
void SpliceWords(std::vector<std::string>& words, std::size_t at, const std::string& text)
{
    std::vector<std::string> split;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                split.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), split.begin(), split.end());
}

// Takes an option's value: `attached` (given in the option's own word) when
// not empty, else the word at `at`. With `split`, env's -S, its words stand
// in its place.
void TakeValue(std::vector<std::string>& words, std::size_t& at, const std::string& attached, bool split)
{
    std::string value = attached;
    if (value.empty() && at < words.size())
        value = words[at++];
    if (split)
        SpliceWords(words, at, value);
}

}  // namespace

std::string ProgramOfCommandLine(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = arguments;
    std::size_t at = 0;
    const InterpreterSyntax* syntax;
    while (at < words.size() && (syntax = SyntaxOf(words[at])) != nullptr) {
        ++at;
        // The interpreter's options, up to the first plain word.
        while (at < words.size()) {
            const std::string word = words[at];
            if (word == "--") {
                ++at;
                break;
            }
            if (word == "-") {
                // env's "-" is -i; an interpreter's reads standard input.
                if (!syntax->assignments)
                    return std::string();
                ++at;
                continue;
            }
            if (syntax->assignments && word[0] != '-' && word.find('=') != std::string::npos) {
                ++at;
                continue;
            }
            const bool option = word.size() > 1 && (word[0] == '-' || (syntax->plus_options && word[0] == '+'));
            if (!option)
                break;
            ++at;
            if (word[0] == '-' && word[1] == '-') {
                const std::size_t equals = word.find('=');
                const std::string name = word.substr(0, equals);
                if (!IsValuedLong(*syntax, name))
                    continue;
                TakeValue(words, at, equals == std::string::npos ? std::string() : word.substr(equals + 1),
                          syntax->split_string && name == "--split-string");
                continue;
            }
            // A cluster of short options; the first that takes a value takes
            // the rest of the word, or the next word.
            for (std::size_t i = 1; i < word.size(); ++i) {
                const char letter = word[i];
                if (std::strchr(syntax->inline_code, letter))
                    return std::string();
                if (!std::strchr(syntax->valued, letter))
                    continue;
                TakeValue(words, at, word.substr(i + 1), syntax->split_string && letter == 'S');
                break;
            }
        }
    }
    return at < words.size() ? words[at] : std::string();
}
