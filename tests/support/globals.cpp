// The run flags live beside main in the program; the unit tests link the
// program's functions without main, so they define the flags here.
int boot = 0;
int noprompt = 0;
int ver = 0;
int errorcode = 0;
