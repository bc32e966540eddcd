/* long sum_pair(long a, long b): a + b, for the machines the host toolchain
   is used on. txasm runs this file through the C preprocessor. */
#include "native.h"

        .text
        .globl  sum_pair
#if defined(__x86_64__)
sum_pair:
        leaq    (%rdi,%rsi), %rax
        ret
        .section .note.GNU-stack,"",@progbits
#elif defined(__aarch64__)
sum_pair:
        add     x0, x0, x1
        ret
        .section .note.GNU-stack,"",%progbits
#elif defined(__i386__)
sum_pair:
        movl    4(%esp), %eax
        addl    8(%esp), %eax
        ret
        .section .note.GNU-stack,"",@progbits
#else
#error "sum_pair.s has no code for this machine"
#endif
