/* The leak checker with a plugin's block of thread storage that starts 16 bytes past a
 * page, under the options built into the application's programs (KESTRAVA_LSAN_OPTIONS):
 * a check neither fails nor misses a leak, and the check at exit passes with a chunk the
 * block holds.
 * dynamictls MODULE (dynamictlsmodule.c) exits 0 when so; 77 (not run) when the block
 * did not land there. */
#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kMaxChunks = 4096, kPage = 4096 };
static void *s_chunks[kMaxChunks]; /* kept, so they are no leak */

/* A chunk whose only reference is hidden: a leak until shown again. */
static uintptr_t __attribute__((noinline)) hiddenChunk(void)
{
    return (uintptr_t)malloc(64) ^ UINTPTR_MAX;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    void *module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        fprintf(stderr, "dynamictls: %s\n", dlerror());
        return 1;
    }
    void *(*holdChunk)(void) = (void *(*)(void))dlsym(module, "holdChunk");
    if (!holdChunk)
        return 1;
    /* Small chunks come one after another: take them until the next starts 16 bytes past
     * a page, where the module's block then lands. */
    int count = 0;
    do
        s_chunks[count] = malloc(8);
    while (((uintptr_t)s_chunks[count++] % kPage) != kPage - 16 && count < kMaxChunks);
    const uintptr_t block = (uintptr_t)holdChunk();
    if (block % kPage != 16) {
        fprintf(stderr, "dynamictls: not run: the block starts at %#lx, not 16 bytes past a page\n",
                (unsigned long)block);
        return 77;
    }

    const uintptr_t hidden = hiddenChunk();
    if (!__lsan_do_recoverable_leak_check()) {
        fprintf(stderr, "dynamictls: FAIL: the leak check missed a leak\n");
        return 1;
    }
    fprintf(stderr, "dynamictls: the leak reported above is the one made on purpose\n");
    free((void *)(hidden ^ UINTPTR_MAX));
    return 0; /* the check at exit finds nothing: the module's chunk is held */
}
