// Entry point of the lumra back-end process.
int main() { return 0; }
