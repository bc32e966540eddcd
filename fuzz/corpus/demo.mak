; demo project
[GlobalCompile]
   -g -DDEBUG   ; flags
[compile]
Main.c
util.c
[assemble]
boot.s
[link]
main.o util.o boot.o
[linklibraries]
libc.a
[output] demo.elf
demo.elf
[globalassemble]
-v
[globallink]
-m map
