#pragma once
// What a release's signature says about the release. A signature alone proves only that the
// key signed these bytes once: any older release, or another product's, would verify just as
// well. So a release is signed with a trusted comment (covered by the global signature) of
// minisign's tab-separated key:value fields, and the shell starts an installer only when the
// comment names this file, this product and a version newer than its own, as in
//
//   file:Kelvo-1.1.0.AppImage<TAB>product:io.kelvo.desktop.wellbeing<TAB>version:1.1.0
//
// Fields may come in any order; fields it does not know (minisign's own "timestamp:", a word
// without a colon such as "hashed") are ignored. Values are compared exactly, white space
// included.

#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/core/semver.hpp"

namespace kelvo::commands {

// What the comment must name: the installer's file name as the shell keeps it, the shell's
// identifier, and the running version the release must be newer than.
struct ReleaseExpectation {
  std::string_view file;
  std::string_view product;
  const webapp::SemVer& running;
};

// Checks the verified trusted comment. Fails with "installer signature names its <key>
// twice" (for file, product or version), "installer signature names no file", "installer
// signature is for another file", "installer signature names no product", "installer
// signature is for another product", "installer signature carries no version" (missing or
// empty), "installer signature carries an invalid version" or "installer is not newer than
// this version" (equal, older, or a pre-release of this version).
webapp::Result<void> check_release_fields(std::string_view trusted_comment,
                                          const ReleaseExpectation& expected);

}  // namespace kelvo::commands
