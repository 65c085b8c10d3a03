#pragma once
// The program's version as files we write name it: the build number alone
// ("267v"), the build's version text (build number, build time and commit) and
// the full version that the start banner logs ("1.0." and the version text).

constexpr const char* PROGRAM_BUILD_NUMBER = "267v";
constexpr const char* PROGRAM_BUILD_TEXT = "267v 2025-04-08 16:30:17 +0200 f9a7e907f";
constexpr const char* PROGRAM_VERSION = "1.0.267v 2025-04-08 16:30:17 +0200 f9a7e907f";
