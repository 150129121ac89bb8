// Empty: the source of wexo_test_pch, which only precompiles the test programs' shared header.
