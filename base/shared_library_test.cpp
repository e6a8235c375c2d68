/*
 * Runs the loader against the real dynamic linker, with the C library as the one that loads and an
 * invented name as the one that does not.
 */
#include "base/shared_library.hpp"

#include <cstring>

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(SharedLibrary, BindsEntryPointsAndNamesWhatIsMissing) {
  auto libc = SharedLibrary::Open("libc.so.6", "libc");
  ASSERT_TRUE(libc) << libc.error().text();
  decltype(&::strlen) len = nullptr;
  libc->Bind(len, "strlen");
  ASSERT_TRUE(libc->Complete());
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len("four"), 4u);

  // The first missing entry point is the one named; later ones do not replace it.
  decltype(&::strlen) none = nullptr;
  // The name stays recorded in the same object, so the Complete() that succeeded above now fails.
  libc->Bind(none, "tess_no_such_function");
  libc->Bind(none, "tess_another_missing_one");
  auto r = libc->Complete();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "libc lacks tess_no_such_function");
}

TEST(SharedLibrary, ALibraryThatIsNotThereIsAnError) {
  auto r = SharedLibrary::Open("libtess-not-installed.so.7", "libtess-not-installed");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("cannot load libtess-not-installed: ")) << r.error().text();
  // The file name can only come from the dlerror() text, since the prefix holds just `what`.
  EXPECT_NE(r.error().text().find("libtess-not-installed.so.7"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace tess
