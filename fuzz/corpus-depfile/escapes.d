a.o: x\\ y \\\ z \#w $$v
