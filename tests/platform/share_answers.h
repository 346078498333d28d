// Every answer of a share handle, in slot order, for comparing handles
// (platform against cached, open against closed).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/sdk_share.h"

// Every answer of a handle, in slot order.
struct Answers {
    std::string name, path, volume, share_bin;
    int status, permission_type;
    bool skip_smb, recycle, recycle_admin, encryption, mounted, normal, gluster, esata, usb,
        internal;
    int right_alice;
    int key_result;
};

// The braces fill Answers by position and evaluate from left to right, so a new field needs its
// call at the same place in the list. Two swapped bool answers would still compile and only show
// up as wrong values.
inline Answers Ask(SDK::Share& s)
{
    std::string key = "untouched";
    Answers a{s.GetName(), s.GetPath(), s.GetVolumePath(), s.GetShareBinPath(), s.GetStatus(),
              s.GetPermissionType(), s.IsSkipSmbPerm(), s.IsRecycleBinEnabled(),
              s.IsRecycleBinAdminOnly(), s.IsEncryptionShare(), s.IsMounted(), s.IsNormalStatus(),
              s.IsGluster(), s.IsOnESata(), s.IsOnUsb(), s.IsInternal(), s.GetUserRight("alice"),
              s.GetDefaultKey(key)};
    // A result of 0 must come without a key, so the placeholder text has to survive the call. The
    // check sits here because Answers keeps the result but not the key text.
    if (a.key_result == 0) {
        EXPECT_EQ("untouched", key) << a.name;
    }
    return a;
}

inline void ExpectSame(const Answers& want, const Answers& got, const std::string& what)
{
    // The trace adds `what` to each failure below, and EXPECT rather than ASSERT lets one run list
    // every differing answer.
    SCOPED_TRACE(what);
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.path, got.path);
    EXPECT_EQ(want.volume, got.volume);
    EXPECT_EQ(want.share_bin, got.share_bin);
    EXPECT_EQ(want.status, got.status);
    EXPECT_EQ(want.permission_type, got.permission_type);
    EXPECT_EQ(want.skip_smb, got.skip_smb);
    EXPECT_EQ(want.recycle, got.recycle);
    EXPECT_EQ(want.recycle_admin, got.recycle_admin);
    EXPECT_EQ(want.encryption, got.encryption);
    EXPECT_EQ(want.mounted, got.mounted);
    EXPECT_EQ(want.normal, got.normal);
    EXPECT_EQ(want.gluster, got.gluster);
    EXPECT_EQ(want.esata, got.esata);
    EXPECT_EQ(want.usb, got.usb);
    EXPECT_EQ(want.internal, got.internal);
    EXPECT_EQ(want.right_alice, got.right_alice);
    EXPECT_EQ(want.key_result, got.key_result);
}

