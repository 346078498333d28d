// Short random names for temporary files: 8 characters over a 64-character
// alphabet, drawn from an RC4 keystream. The names only have to be hard to
// guess and unlikely to collide; nothing is enciphered with the keystream.
//
// One process-wide instance (`Instance`) serves the library. Its seed mixes
// the time, the process id and getrandom bytes, and it reseeds itself when
// it finds it runs in a new process, so a forked child never repeats its
// parent's names. An instance built from a fixed seed text is deterministic
// (same seed, same names) and never reseeds: that form is for tests.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include "foundation/ustring.h"

class TmpNameGen {
public:
    // The 64 characters names are made of (also used for repository object
    // names): digits, lower case, upper case, '-', '_'.
    static constexpr char kAlphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
    static constexpr int kNameLength = 8;

    // The process-wide generator, built on first use.
    static TmpNameGen& Instance();

    // A deterministic generator: the key buffer holds `seed_text` (at most
    // 255 bytes are used) followed by zero bytes. An empty text gives a
    // random key instead.
    explicit TmpNameGen(const char* seed_text);
    ~TmpNameGen();
    TmpNameGen(const TmpNameGen&) = delete;
    TmpNameGen& operator=(const TmpNameGen&) = delete;

    // 8 random characters of kAlphabet.
    ustring GenerateName();
    // dir + "/" + GenerateName(). Nothing is created or examined.
    ustring GeneratePath(const ustring& dir);

    // The 8 characters for 6 keystream bytes: the 48 bits read big-endian,
    // cut into eight 6-bit alphabet indexes. `out` receives 8 chars + NUL.
    static void EncodeName(const unsigned char bytes[6], char out[kNameLength + 1]);

    // Serialises name generation across all instances.
    static pthread_mutex_t m_lock;

private:
    TmpNameGen();  // the self-seeding process instance
    void SeedFromText(const char* text);
    void SeedFresh();
    void ScheduleKey();
    void Keystream(unsigned char* out, int n);

    unsigned char state_[256];
    unsigned char key_[256];
    unsigned char output_[6];
    bool self_seeding_;
    pid_t seeded_pid_;
};
