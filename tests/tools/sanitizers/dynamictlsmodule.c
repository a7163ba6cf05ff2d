/* A plugin's thread variable: opened at run time, its block of thread storage is
 * dynamic, allocated by the dynamic linker on the first use in each thread. */
#include <stdlib.h>

/* 8 bytes: its block comes from the same heap chunks as malloc(8). */
static __thread void *held;

/* The variable's address; its first use allocates the block. A chunk it holds is
 * referenced from the block alone. */
void *holdChunk(void)
{
    void **variable = &held;
    *variable = malloc(100);
    return variable;
}
