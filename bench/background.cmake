# The idle background benchmark runs the launcher beside the start-up benchmark's bare window.
cubrel_window_bench(background_cpu_bench)
