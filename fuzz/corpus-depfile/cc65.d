main.o:	main.c greet.h my\ h.h hash#1.h dollar$1.h

main.c greet.h my\ h.h hash#1.h dollar$1.h:

