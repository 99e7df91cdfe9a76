// The object that carries the test programs' precompiled header (GoogleTest
// and Windows), which every test program reuses.
