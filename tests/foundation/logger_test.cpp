#include "foundation/logger.h"

#include <gtest/gtest.h>

TEST(Logger, SmokeWritesErrorsToStderrByDefault)
{
    testing::internal::CaptureStderr();
    Logger::Log(3, "default_component", "[ERROR] %s(%d): hello %s\n", "logger_test.cpp", __LINE__, "world");
    Logger::Log(6, "default_component", "[INFO] %s(%d): hidden\n", "logger_test.cpp", __LINE__);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("hello world\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}
