/* Preloaded into the sanitizer build of the application under test. Oniguruma exports the
 * POSIX names regcomp/regexec/regfree/regerror; AddressSanitizer's interceptors then pair
 * Oniguruma's regcomp with glibc's regexec, and Mesa's driconf matching (run while GTK and
 * WebKit open the display) deadlocks on the mismatched regex_t. These definitions send all
 * four to glibc, as an uninstrumented process resolves them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <regex.h>
#include <stddef.h>

static void* libc_handle(void)
{
    static void* handle;
    if (!handle)
        handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return handle;
}

/* POSIX's way of turning dlsym's object pointer into a function pointer. */
#define LOOKUP(pointer, name, version) (*(void**)(&(pointer)) = dlvsym(libc_handle(), name, version))

int regcomp(regex_t* regex, char const* pattern, int flags)
{
    int (*real)(regex_t*, char const*, int);
    LOOKUP(real, "regcomp", "GLIBC_2.2.5");
    return real(regex, pattern, flags);
}

int regexec(regex_t const* regex, char const* text, size_t count, regmatch_t matches[restrict count], int flags)
{
    int (*real)(regex_t const*, char const*, size_t, regmatch_t*, int);
    LOOKUP(real, "regexec", "GLIBC_2.3.4");
    return real(regex, text, count, matches, flags);
}

void regfree(regex_t* regex)
{
    void (*real)(regex_t*);
    LOOKUP(real, "regfree", "GLIBC_2.2.5");
    real(regex);
}

size_t regerror(int code, regex_t const* regex, char* buffer, size_t size)
{
    size_t (*real)(int, regex_t const*, char*, size_t);
    LOOKUP(real, "regerror", "GLIBC_2.2.5");
    return real(code, regex, buffer, size);
}
