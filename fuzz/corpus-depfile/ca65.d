start.o:	start.s mac.inc my\ inc.inc data.bin

start.s mac.inc my\ inc.inc data.bin:

