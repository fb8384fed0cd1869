"""Work for spawned processes: a module of its own, since a spawned worker
imports the functions it runs by name, and never the package's __main__. Run as
a script, it names the interpreter's prefix."""
import sys


def square(n):
    return n * n


def count_words(text):
    return len(text.split())


if __name__ == "__main__":
    print(sys.prefix)
