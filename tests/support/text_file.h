// Whole-file text helpers for tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The file's bytes ("" when it cannot be read).
inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's bytes once it holds at least `lines` whole lines. A one-way
// peer writes its record after the sender has gone on, so a test that reads
// at once may come too early; waits up to `seconds`, then returns what is
// there.
inline std::string ReadTextOfLines(const std::string& path, std::size_t lines, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::string text = ReadText(path);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines ||
            std::chrono::steady_clock::now() >= deadline)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Replaces the file's bytes, making its folder first.
inline void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Puts a new file holding `text` at path, made as the program's own file
// at a fixed name is (the test's user, mode 0600 whatever the umask); what
// was there goes first.
inline void WritePrivateText(const std::string& path, const std::string& text)
{
    std::filesystem::remove(path);
    WriteText(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
