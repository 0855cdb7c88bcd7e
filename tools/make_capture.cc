// Writes a synthetic capture for benchmarks.
int main() { return 0; }
