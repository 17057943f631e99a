// The translation unit that carries the test programs' precompiled header
// (tests/CMakeLists.txt, cvp_test_headers): a program without test cases.
