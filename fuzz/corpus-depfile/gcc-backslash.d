bs.o: bs.c back\\\ slash.h
back\\\ slash.h:
