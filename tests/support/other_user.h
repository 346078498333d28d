// Another local user for tests that attack as one: uid 1025, gid 100 (alice
// of the sample appliance), in a process of her own, since root's
// permission overrides must not help her.
//
//   ShareScratchTmp(root_);                 // /tmp 1777, the root 0755
//   OtherUserFlock held(path, LOCK_SH);     // her file, her flock
//   EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(...) < 0 ? errno : 0; }));
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_root.h"

inline constexpr uid_t kOtherUid = 1025;
inline constexpr gid_t kOtherGid = 100;

// Makes the scratch root reachable by every user (0755) and its /tmp
// writable by every user with the sticky bit (1777), as on the appliance.
void ShareScratchTmp(const ScratchRoot& root);

// Turns the calling process (a forked child) into the other user, with no
// supplementary groups and no way back. false when that failed.
bool BecomeOtherUser();

// Runs `body` in a forked child that dropped to kOtherUid:kOtherGid with
// no supplementary groups; body's result is the child's exit status. That
// status (0-255), or -1 when the child could not start or ended by a
// signal.
int RunAsOtherUser(const std::function<int()>& body);

// A process of the other user that opens the file at `path` itself (made as
// hers, mode 0600, when missing; read-only when that is all she may, as on
// root's 0644 file; never through a link) and holds
// flock(`operation`) on it until Release() or destruction. Held() is false
// when it could not.
//
//   OtherUserFlock hers(path, LOCK_SH);
//   EXPECT_TRUE(hers.EndsWhileHeld([&] { reply = Run(); })) << "waited on her flock";
class OtherUserFlock {
public:
    OtherUserFlock(const std::string& path, int operation);
    ~OtherUserFlock();
    OtherUserFlock(const OtherUserFlock&) = delete;
    OtherUserFlock& operator=(const OtherUserFlock&) = delete;

    bool Held() const { return held_; }
    // The device and inode of the file she holds.
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }
    void Release();
    // Runs `work` on a thread while she holds her flock. When it has not
    // ended within `seconds` (it waits on her lock) she lets go, so that it
    // ends all the same. Whether it ended while she still held the flock.
    bool EndsWhileHeld(const std::function<void()>& work, int seconds = kHeldWorkSeconds);

    // Far more than any work here needs when nothing holds it back.
    static constexpr int kHeldWorkSeconds = 30;

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool held_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// A process of the other user that puts a file of hers back at each of
// `paths` whenever the name is free (O_CREAT|O_EXCL), from construction to
// destruction: a program that re-plants her file as soon as it goes. With
// `toggle` she also removes her file again right after making it, so the
// name is taken and free by turns.
//
//   OtherUserReplanter hers({path});
//   ASSERT_TRUE(hers.Started());
//   ... root makes its file at path, again and again ...
//   EXPECT_GT(hers.Plants(), 0);
class OtherUserReplanter {
public:
    explicit OtherUserReplanter(std::vector<std::string> paths, bool toggle = false);
    ~OtherUserReplanter();
    OtherUserReplanter(const OtherUserReplanter&) = delete;
    OtherUserReplanter& operator=(const OtherUserReplanter&) = delete;

    // She runs and has planted at least once (waits for that).
    bool Started() const;
    // Files she has made so far.
    long Plants() const;

private:
    pid_t pid_ = -1;
    long* plants_ = nullptr;  // shared with her process
};

// What the other user may put first at a fixed name of ours: a file of hers
// holding `text`, the same under her shared flock (`held`: the test then
// takes an OtherUserFlock on it), and a link of hers aimed at link_target.
//
//   for (const PlantOfHers& p : PlantsOfHers(path, text, outside)) {
//       std::optional<OtherUserFlock> hers;
//       ASSERT_TRUE(p.Put(path, hers));
//       ... hers ? hers->EndsWhileHeld(work) : work() ...
//   }
struct PlantOfHers {
    const char* what;
    std::function<bool()> plant;  // makes the object as her: whether it did
    bool held;

    // Plants it; for a held plant she then takes her shared flock on it
    // into `flock`. false (and a test failure) when either went wrong.
    bool Put(const std::string& path, std::optional<OtherUserFlock>& flock) const;
};
std::vector<PlantOfHers> PlantsOfHers(const std::string& path, const std::string& text,
                                      const std::string& link_target);
