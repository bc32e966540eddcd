tab.o: tab.c tab\	h.h
