# The DNS library against the real network of the system test bed, and
# its parsers under the fuzzer.
kavro_suite(dns/system)
kavro_suite(dns/backend_system)
kavro_suite(dns/fuzz)
