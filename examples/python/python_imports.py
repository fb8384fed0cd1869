"""What Python code imports, read from its source without running it: the
modules it names, where the packing interpreter would find each, and whether a
missing one would stop the code.

An import counts as needed when nothing stands between it and the code that
runs it: not inside a try that catches ImportError (or any Exception), not
inside an if or a loop. A module imported only through a needed chain of such
imports is needed too; everything else the code names is optional: taken when
it is there, no fault when it is not.
"""
import ast
import importlib.machinery
import sys

CAUGHT_IMPORT_ERRORS = {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"}
CONDITIONAL = (ast.If, ast.While, ast.For, ast.AsyncFor, ast.Match)
FUNCTIONS = (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)


def _catches_import_errors(handler):
    names = handler.type.elts if isinstance(handler.type, ast.Tuple) else [handler.type]
    return handler.type is None or any(
        (isinstance(n, ast.Name) and n.id in CAUGHT_IMPORT_ERRORS) or
        (isinstance(n, ast.Attribute) and n.attr in CAUGHT_IMPORT_ERRORS) for n in names)


def imports_of(path, module, is_package, reach):
    """(name, needed, submodule names) of each import in the source at path.

    `from a import b` names a, and a.b when it is a module. reach says how far
    to read: "top" reads what runs at import; "functions" also the imports
    inside functions, as optional (they run when called); "all" (for an
    application's own code) also those under an if or a loop, as optional. A
    library's imports under an if are mostly for other platforms or versions."""
    with open(path, "rb") as source:
        tree = ast.parse(source.read(), path)
    package = module if is_package else module.rpartition(".")[0]
    found = []

    def absolute(level, name):
        if level == 0:
            return name
        parts = package.split(".") if package else []
        base = ".".join(parts[:len(parts) - (level - 1)]) if level - 1 <= len(parts) else ""
        return f"{base}.{name}" if base and name else base or name

    def visit(node, needed):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.Import):
                found.extend((alias.name, needed, ()) for alias in child.names)
            elif isinstance(child, ast.ImportFrom):
                base = absolute(child.level, child.module or "")
                if base:
                    found.append((base, needed, tuple(f"{base}.{a.name}" for a in child.names
                                                      if a.name != "*")))
            elif isinstance(child, FUNCTIONS):
                if reach != "top":
                    visit(child, needed and reach == "all")
            elif isinstance(child, CONDITIONAL):
                if reach == "all":
                    visit(child, False)
            elif isinstance(child, ast.Try) or type(child).__name__ == "TryStar":
                guarded = any(_catches_import_errors(h) for h in child.handlers)
                for part in (child.body, child.orelse):
                    for statement in part:
                        visit(ast.Module(body=[statement], type_ignores=[]),
                              needed and not guarded)
                # A guarded import's fallback in the handler is needed only
                # when the first import failed.
                for handler in child.handlers:
                    visit(handler, needed and not guarded)
                for statement in child.finalbody:
                    visit(ast.Module(body=[statement], type_ignores=[]), needed)
            else:
                visit(child, needed)

    visit(tree, True)
    return found


class Found:
    """A module the walk found: where (place's kind and folder), its spec, and
    whether a needed chain of imports leads to it."""

    def __init__(self, name, kind, folder, spec):
        self.name, self.kind, self.folder, self.spec = name, kind, folder, spec
        self.needed = False
        self.importer = None

    @property
    def is_package(self):
        return self.spec is not None and self.spec.submodule_search_locations is not None

    @property
    def source(self):
        origin = self.spec.origin if self.spec is not None else None
        return origin if origin and origin.endswith(".py") else None


class ImportWalk:
    """Walks the imports of code from its first modules, through every module
    that the places (kind, folder), searched in order as sys.path is, hold.

    follows(found, importer) decides whether a found module is taken into the
    walk (and so shipped); reach(found) how much of its source is read (see
    imports_of)."""

    def __init__(self, places, follows, reach):
        self.places = places
        self.follows = follows
        self.reach = reach
        self.modules = {}    # name -> Found, taken into the walk
        self.missing = []    # (name, importer name, needed): found nowhere
        self.refused = []    # (Found, importer name, needed): found, not followed
        self.unreadable = [] # (Found, SyntaxError or ValueError): source not parsed
        self._looked_up = {}

    def find(self, name):
        if name in self._looked_up:
            return self._looked_up[name]
        parent_name, _, _ = name.rpartition(".")
        found = None
        if not parent_name:
            if (name in sys.builtin_module_names or
                    importlib.machinery.FrozenImporter.find_spec(name) is not None):
                found = Found(name, "builtin", None, None)
            for kind, folder in ([] if found else self.places):
                spec = importlib.machinery.PathFinder.find_spec(name, [folder])
                if spec is not None:
                    found = Found(name, kind, folder, spec)
                    break
        else:
            parent = self.find(parent_name)
            if parent is not None and parent.is_package:
                spec = importlib.machinery.PathFinder.find_spec(
                    name, list(parent.spec.submodule_search_locations))
                if spec is not None:
                    found = Found(name, parent.kind, parent.folder, spec)
        self._looked_up[name] = found
        return found

    def walk(self, first_modules):
        pending = [(name, True, None) for name in first_modules]
        while pending:
            name, needed, importer = pending.pop()
            parts = name.split(".")
            for depth in range(1, len(parts) + 1):
                prefix = ".".join(parts[:depth])
                found = self.find(prefix)
                if found is None:
                    parent = self.find(".".join(parts[:depth - 1])) if depth > 1 else None
                    # A name inside a plain module (os.path, six.moves) is one of
                    # its attributes, set when it runs.
                    if parent is None or parent.is_package:
                        self.missing.append((prefix, importer, needed))
                    break
                known = self.modules.get(prefix)
                if known is None:
                    if not self.follows(found, importer and self.modules[importer]):
                        self.refused.append((found, importer, needed))
                        break
                    self.modules[prefix] = found
                elif not needed or known.needed:
                    continue
                found.needed, found.importer = needed, importer
                pending.extend(self._imports(found))

    def _imports(self, found):
        if found.source is None:
            return []
        try:
            imports = imports_of(found.source, found.name, found.is_package, self.reach(found))
        except (SyntaxError, ValueError) as error:
            self.unreadable.append((found, error))
            return []
        result = []
        for name, needed, submodules in imports:
            needed = needed and found.needed
            result.append((name, needed, found.name))
            result.extend((sub, needed, found.name) for sub in submodules if self.find(sub))
        return result
