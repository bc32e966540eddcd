main.o: main.c greet.h my\ h.h hash\#1.h dollar$$1.h inc\ dir/in\ dir.h \
 sub/long_header_name_number_one.h
greet.h:
my\ h.h:
hash\#1.h:
dollar$$1.h:
inc\ dir/in\ dir.h:
sub/long_header_name_number_one.h:
