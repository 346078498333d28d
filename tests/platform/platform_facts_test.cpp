/*
 * Checks platform facts read from key-value files under a scratch root, and the notices sent to
 * the two index interfaces. Saving a description writes the files and puts simulated failures in
 * force, and some tests then overwrite a file to change what the next read finds.
 */
#include "platform/index_notices.h"
#include "platform/os_version.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/index.h"
#include "platform/sdk_mutex.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Spreads the five version fields over two files: unique comes from qovainfo.conf and the other
// four from VERSION.
appliance::Description Versioned()
{
    appliance::Description d;
    d.kv_files = {{"/etc.factory/qovainfo.conf", {{"unique", "model_x9"}}},
                  {"/etc.factory/VERSION",
                   {{"buildnumber", "5600"}, {"majorversion", "6"}, {"minorversion", "2"}, {"smallfixnumber", "1"}}}};
    return d;
}

} // namespace

TEST(OsVersion, LoadsAllFiveFieldsOrNone)
{
    ScratchRoot root;
    ASSERT_EQ(0, Versioned().Save());
    SDK::OsVersion version;
    ASSERT_TRUE(version.Load());
    EXPECT_EQ("5600", version.GetBuildNumber());
    EXPECT_EQ("model_x9", version.GetUnique());
    EXPECT_EQ("6", version.GetMajorVersion());
    EXPECT_EQ("2", version.GetMinorVersion());
    EXPECT_EQ("1", version.GetSmallFixNumber());

    // The new build number is present and readable, but the load fails for want of minorversion.
    // That 5600 remains shows that no field is stored until all have been found.
    WriteText(root.Under("/etc.factory/VERSION"), "buildnumber=\"5700\"\nmajorversion=\"7\"\n");
    EXPECT_FALSE(version.Load()) << "minorversion missing";
    EXPECT_EQ("5600", version.GetBuildNumber()) << "fields stay as they were";
    SDK::OsVersion fresh;
    EXPECT_FALSE(fresh.Load());
    EXPECT_EQ("", fresh.GetBuildNumber());
    // One load succeeded and two failed, so a depth of 0 means the lock was released on the
    // failing path too.
    EXPECT_EQ(0u, SDK::sdk_mutex.Depth());
}

TEST(OsVersion, HomeShareRecycleBinSetting)
{
    ScratchRoot root;
    appliance::Description d;
    ASSERT_EQ(0, d.Save());
    EXPECT_FALSE(SDK::IsHomeShareRecycleBinEnabled()) << "no file";
    // The comparison is exact: YES in capitals counts as disabled, just like no.
    for (const char* value : {"yes", "no", "YES"}) {
        WriteText(root.Under("/etc/qovainfo.conf"), std::string("enable_homeshare_recyclebin=\"") + value + "\"\n");
        EXPECT_EQ(std::string(value) == "yes", SDK::IsHomeShareRecycleBinEnabled()) << value;
    }
}

TEST(IndexNotices, EachTellsBothInterfacesAndNeverFails)
{
    ScratchRoot root;
    appliance::Description d;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(0, SDK::IndexNotice1("/volume1/docs/a"));
    EXPECT_EQ(0, SDK::IndexNotice2("/volume1/docs/b"));
    // The failure takes effect with the Save below, which leaves the notices already logged in
    // place.
    d.failures = {{"QOVAIndex", VLIB_ERR_IO}};
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(0, SDK::IndexNotice7("/volume1/docs/\"c\""));
    // The first two notices give two lines each. The third gives one, because QOVAIndex now fails,
    // yet the other interface is still told and the call returns 0. IndexNotice7 sends code 6, and
    // the quotes in its path are escaped.
    EXPECT_EQ("{\"code\":1,\"flags\":0,\"function\":\"QOVAIndex\",\"path\":\"/volume1/docs/a\"}\n"
              "{\"code\":1,\"flags\":0,\"function\":\"VLIBQovaFileIndexAdd\",\"path\":\"/volume1/docs/a\"}\n"
              "{\"code\":2,\"flags\":0,\"function\":\"QOVAIndex\",\"path\":\"/volume1/docs/b\"}\n"
              "{\"code\":2,\"flags\":0,\"function\":\"VLIBQovaFileIndexAdd\",\"path\":\"/volume1/docs/b\"}\n"
              "{\"code\":6,\"flags\":0,\"function\":\"VLIBQovaFileIndexAdd\",\"path\":\"/volume1/docs/\\\"c\\\"\"}\n",
              ReadText(appliance::IndexNoticesPath()));
}
