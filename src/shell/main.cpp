// Placeholder entry until the window lands: the core builds and links.
int main() { return 0; }
