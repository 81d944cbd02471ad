#pragma once
// Where a test finds the source tree's data and its own source folder.
//
// The paths are absolute and differ between clones of the repository, so they live in
// one small generated unit per test binary (see _yq_test_binary in cmake/YQModules.cmake)
// instead of on every test source's command line: there they would make each fresh
// clone compile every test source again, where the compiler cache could otherwise
// serve them. Every test source sees this header (through the tests' precompiled
// header, or through -include when that is off), so the two names read as before.

namespace yq_test {

// "<source root>/Data".
const char* DataDir();
// The folder of this test binary's sources, e.g. "<source root>/tests/Studio/Client".
const char* SourceDir();

} // namespace yq_test

#define YQ_TEST_DATA_DIR (::yq_test::DataDir())
#define YQ_TEST_SOURCE_DIR (::yq_test::SourceDir())
