#include "foundation/tmp_name_gen.h"

#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

pthread_mutex_t TmpNameGen::m_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Fills buf with kernel randomness; falls back on time-derived bytes only
// when getrandom is not available at all.
void RandomBytes(unsigned char* buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(buf + got, len - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got < len) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long x = static_cast<unsigned long long>(ts.tv_nsec) ^
                               (static_cast<unsigned long long>(getpid()) << 32);
        for (size_t i = got; i < len; ++i) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            buf[i] = static_cast<unsigned char>(x >> 56);
        }
    }
}

// A fork while another thread holds m_lock would leave the child's copy
// locked for good: hold it across fork so both sides start unlocked.
void LockBeforeFork()
{
    pthread_mutex_lock(&TmpNameGen::m_lock);
}

void UnlockAfterFork()
{
    pthread_mutex_unlock(&TmpNameGen::m_lock);
}

}  // namespace

TmpNameGen& TmpNameGen::Instance()
{
    static TmpNameGen instance;
    return instance;
}

TmpNameGen::TmpNameGen() : self_seeding_(true), seeded_pid_(0)
{
    pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);
    SeedFresh();
}

TmpNameGen::TmpNameGen(const char* seed_text) : self_seeding_(false), seeded_pid_(getpid())
{
    SeedFromText(seed_text ? seed_text : "");
}

TmpNameGen::~TmpNameGen() = default;

void TmpNameGen::SeedFromText(const char* text)
{
    std::memset(key_, 0, sizeof key_);
    std::memset(output_, 0, sizeof output_);
    size_t len = strnlen(text, sizeof key_ - 1);
    std::memcpy(key_, text, len);
    ScheduleKey();
}

// Time, process id and 16 bytes of kernel randomness: two processes started
// in the same microsecond, or a parent and its forked child, differ.
void TmpNameGen::SeedFresh()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    unsigned char rnd[16];
    RandomBytes(rnd, sizeof rnd);
    char text[128];
    int n = std::snprintf(text, sizeof text, "%lu-%lu-%ld-",
                          static_cast<unsigned long>(tv.tv_sec),
                          static_cast<unsigned long>(tv.tv_usec),
                          static_cast<long>(getpid()));
    for (unsigned char b : rnd)
        n += std::snprintf(text + n, sizeof text - n, "%02x", b);
    seeded_pid_ = getpid();
    SeedFromText(text);
}

// RC4 key schedule over the whole 256-byte key buffer.
void TmpNameGen::ScheduleKey()
{
    for (int i = 0; i < 256; ++i)
        state_[i] = static_cast<unsigned char>(i);
    if (key_[0] == 0)
        RandomBytes(key_, sizeof key_);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + key_[i] + state_[i]) & 0xff;
        std::swap(state_[i], state_[j]);
    }
}

// i and j restart at every call; the permutation carries over.
void TmpNameGen::Keystream(unsigned char* out, int n)
{
    unsigned j = 0;
    for (int k = 0; k < n; ++k) {
        unsigned i = static_cast<unsigned>(k + 1) & 0xff;
        j = (j + state_[i]) & 0xff;
        std::swap(state_[i], state_[j]);
        out[k] = state_[(state_[i] + state_[j]) & 0xff];
    }
}

void TmpNameGen::EncodeName(const unsigned char b[6], char out[kNameLength + 1])
{
    const int idx[kNameLength] = {
        b[0] >> 2,
        ((b[0] & 3) << 4) | (b[1] >> 4),
        ((b[1] & 15) << 2) | (b[2] >> 6),
        b[2] & 63,
        b[3] >> 2,
        ((b[3] & 3) << 4) | (b[4] >> 4),
        ((b[4] & 15) << 2) | (b[5] >> 6),
        b[5] & 63,
    };
    for (int k = 0; k < kNameLength; ++k)
        out[k] = kAlphabet[idx[k]];
    out[kNameLength] = '\0';
}

ustring TmpNameGen::GenerateName()
{
    char name[kNameLength + 1];
    pthread_mutex_lock(&m_lock);
    if (self_seeding_ && seeded_pid_ != getpid())
        SeedFresh();
    Keystream(output_, sizeof output_);
    EncodeName(output_, name);
    pthread_mutex_unlock(&m_lock);
    return ustring(name);
}

ustring TmpNameGen::GeneratePath(const ustring& dir)
{
    ustring path(dir);
    path += "/";
    path += GenerateName();
    return path;
}
