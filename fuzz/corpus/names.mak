[compile]
boot.s
main.c
main.s
src.old/a.b.c 
./x.c
nodot
