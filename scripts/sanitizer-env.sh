# Sourced by sanitize.sh and fuzz.sh: how programs built with the sanitizers report. A memory error,
# undefined behaviour or a leak of our own stops the program with a stack; leaks the third-party
# libraries keep for the life of the process are passed over (tests/sanitizers/lsan.supp says
# which and why).
sanitizer_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$sanitizer_root/tests/sanitizers/lsan.supp:print_suppressions=0"
