"""The public API documents itself: every name in tavrelcom.__all__, and every public method
and property of its classes, has a docstring; functions and methods carry type hints."""

import inspect

import tavrelcom


def public_members(cls):
    for name, member in vars(cls).items():
        if name.startswith("_") and name not in ("__init__",):
            continue
        yield name, member


def undocumented():
    missing = []
    for name in tavrelcom.__all__:
        value = getattr(tavrelcom, name)
        if not (inspect.isclass(value) or inspect.isfunction(value)):
            continue  # constants are described where they are defined
        if not inspect.getdoc(value):
            missing.append(name)
        if inspect.isclass(value) and value.__module__.startswith("tavrelcom"):
            for member_name, member in public_members(value):
                if member_name == "__init__" or isinstance(member, (int, str)):
                    continue
                if callable(member) or isinstance(member, property):
                    if not (member.__doc__ or "").strip():
                        missing.append("%s.%s" % (name, member_name))
    return missing


def unhinted():
    missing = []
    for name in tavrelcom.__all__:
        value = getattr(tavrelcom, name)
        functions = [(name, value)] if inspect.isfunction(value) else []
        if inspect.isclass(value) and value.__module__.startswith("tavrelcom"):
            for member_name, member in public_members(value):
                if isinstance(member, property):
                    member = member.fget
                if inspect.isfunction(member):
                    functions.append(("%s.%s" % (name, member_name), member))
        for shown, function in functions:
            if "return" not in function.__annotations__:
                missing.append(shown)
    return missing


def test_every_public_name_has_a_docstring():
    assert undocumented() == []


def test_public_functions_and_methods_carry_type_hints():
    assert unhinted() == []


def test_the_package_says_it_is_typed():
    import os
    assert os.path.exists(os.path.join(os.path.dirname(tavrelcom.__file__), "py.typed"))
