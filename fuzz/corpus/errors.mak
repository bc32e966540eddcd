[link]
a.o
[objects]
x.o
[ compile ]
abc[compile]
[]
[null]
b.o
