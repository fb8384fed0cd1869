"""Work for spawned processes: a module of its own, since a spawned worker
imports the functions it runs by name, and never the package's __main__."""


def square(n):
    return n * n


def count_words(text):
    return len(text.split())
