// Shared text: the back end puts it in front of every shader it compiles (after
// its version and stage lines), so it holds declarations only and no entry
// point; a main here would make every shader define main twice.
// No #version: the back end puts its header in front of every source.
#define YQ_SHARED_TEXT 1
