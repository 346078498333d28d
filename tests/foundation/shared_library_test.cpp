#include "foundation/shared_library.h"

#include <gtest/gtest.h>

// libm is always installed and has a function whose result is known.
TEST(SharedLibrary, LoadsOnFirstUseAndResolvesFunctions)
{
    SharedLibrary libm("libm.so.6");
    EXPECT_FALSE(libm.Loaded());
    auto* cbrt_fn = libm.Function<double(double)>("cbrt");
    ASSERT_NE(cbrt_fn, nullptr);
    EXPECT_TRUE(libm.Loaded());
    EXPECT_DOUBLE_EQ(cbrt_fn(27.0), 3.0);
    EXPECT_EQ(libm.Symbol("no_such_symbol_in_libm"), nullptr);
    EXPECT_TRUE(libm.Loaded());  // a missing symbol keeps the library
}

TEST(SharedLibrary, MissingLibraryGivesNullEachTime)
{
    SharedLibrary missing("libtw-no-such-library.so.1");
    EXPECT_EQ(missing.Symbol("anything"), nullptr);
    EXPECT_EQ(missing.Symbol("anything"), nullptr);
    EXPECT_FALSE(missing.Loaded());
}
