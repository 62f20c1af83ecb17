// The raw Thrift reference of the comparison benchmark for large values: the same echo
// of 1,000,000 Real64 that the bridge carries as one binary blob, here as Thrift's own
// list<double>, element by element. Benchmark-only; generated at build time.

namespace cpp zoabench

service RawCalls {
  list<double> echo(1: list<double> values),
}
