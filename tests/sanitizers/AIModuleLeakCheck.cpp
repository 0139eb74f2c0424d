// Linked into the sanitizer build of the test programs that load the AI module (libtorch, by
// dlopen). GCC 12's LeakSanitizer reads the thread-local blocks of dynamically loaded libraries
// with bounds that glibc 2.36 no longer gives it ("DTLS 27 at 0x000100002244-0x002500003346") and
// crashes at exit ("Tracer caught signal 11"). These programs therefore leave thread-local storage
// out of the leak check's roots; memory that only thread-local storage of glibc, GLib and libsrt
// points to is then passed over as tests/sanitizers/lsan.supp lists it. Address and
// undefined-behaviour checks are whole; LSAN_OPTIONS from the environment still applies on top.
extern "C" const char* __lsan_default_options()
{
    return "use_tls=0";
}
