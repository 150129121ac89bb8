// Empty: the source of wexo_bench_pch, which only precompiles the benchmark programs' shared header.
