/* The OpenMP call of the program, for the browser build, where libimagequant has one thread. */
void omp_set_num_threads(int n) { (void)n; }
