#!/usr/bin/env python3
"""Writes, for each WebView2 interface named, a class that implements every method of the
interface and of its bases (IUnknown's excepted) by refusing it: the method records its name
through standin::refused and answers E_NOTIMPL. The stand-in runtime's objects derive from
these classes and override only what the shell may call, so a call of anything else is seen.
Each class also lists the interfaces it answers for (the named one and its bases) with their
IIDs, for QueryInterface.

The declarations are read from the official WebView2.h (MIDL's C++ output), so the stand-in
follows the SDK's tables without a copy of its own.

Usage: refusing_interfaces.py WebView2.h OUTPUT INTERFACE...
"""
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;',
                    re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def parameter_types(parameters):
    """The parameters' types without their names: the refusing bodies use none."""
    text = ' '.join(COMMENT.sub(' ', parameters).split())
    if text in ('', 'void'):
        return []
    types = []
    for parameter in text.split(','):
        parameter = parameter.strip()
        # MIDL names every parameter; the name is the last word.
        typed = re.sub(r'\s*\b\w+$', '', parameter).strip()
        if not typed or typed == parameter:
            sys.exit(f'refusing_interfaces: cannot read the parameter "{parameter}"')
        types.append(re.sub(r'\s*\*', '*', typed))
    return types


def read_interfaces(header_text):
    interfaces = {}
    for match in INTERFACE.finditer(header_text):
        name, base, body = match.groups()
        methods = []
        for method in METHOD.finditer(body):
            result, method_name, parameters = method.groups()
            if result != 'HRESULT':
                sys.exit(f'refusing_interfaces: {name}::{method_name} returns {result}')
            methods.append((method_name, parameter_types(parameters)))
        interfaces[name] = (base, methods)
    return interfaces


def chain_of(interfaces, name):
    """The interface and its bases, the oldest first, IUnknown left out."""
    chain = []
    while name != 'IUnknown':
        if name not in interfaces:
            sys.exit(f'refusing_interfaces: WebView2.h declares no interface {name}')
        chain.append(name)
        name = interfaces[name][0]
    return list(reversed(chain))


def refusing_class(interfaces, name):
    chain = chain_of(interfaces, name)
    lines = [f'template <>', f'class Refusing<{name}> : public {name} {{', ' public:',
             '  static constexpr AnsweredInterface kAnswers[] = {']
    lines += [f'      {{"{level}", &IID_{level}}},' for level in chain]
    lines.append('  };')
    for level in chain:
        for method_name, types in interfaces[level][1]:
            lines.append(f'  HRESULT STDMETHODCALLTYPE {method_name}({", ".join(types)}) override {{')
            lines.append(f'    return refused("{level}::{method_name}");')
            lines.append('  }')
    lines.append('};')
    return '\n'.join(lines)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    header, output, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(header, encoding='utf-8', errors='replace') as file:
        interfaces = read_interfaces(file.read())
    parts = [
        '// Written by tests/webview2/standin/refusing_interfaces.py from WebView2.h; not edited.',
        '#pragma once',
        '',
        '#include "tests/webview2/standin/refusing.h"',
        '',
        '#pragma GCC diagnostic push',
        '#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"',
        '',
        'namespace standin {',
        '',
    ]
    parts += [refusing_class(interfaces, name) + '\n' for name in names]
    parts += ['}  // namespace standin', '', '#pragma GCC diagnostic pop', '']
    text = '\n'.join(parts)
    try:
        with open(output, encoding='utf-8') as file:
            if file.read() == text:
                return
    except OSError:
        pass
    with open(output, 'w', encoding='utf-8') as file:
        file.write(text)


if __name__ == '__main__':
    main()
