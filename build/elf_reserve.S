/* A note of its own alignment, so that the linker gives it a program header of
   its own: onefile-pack turns that header into the loadable segment that holds
   a launcher's data. The loader ignores the note. */
    .section .note.onefile,"a",@note
    .balign 16
    .long 8         /* name size, "onefile" and its terminator */
    .long 0         /* no descriptor */
    .long 1         /* type */
    .asciz "onefile"
    .section .note.GNU-stack,"",@progbits
