"""The fenced code blocks of a Markdown guide: what an operator copies from it.
A block whose info string is "sh" holds commands to run as written; other
blocks are configuration files, output shown or text."""

import re
from dataclasses import dataclass

_FENCE = re.compile(r"^( *)(```+)(.*)$")


@dataclass
class Block:
    info: str   # the info string: "sh", "text", "console", "" ...
    text: str   # the lines between the fences, their list indentation removed
    line: int   # the line number of the opening fence

    def holds(self, snippet):
        return snippet in self.text


def read_blocks(path):
    """The fenced blocks of the Markdown file at `path`, in order."""
    with open(path, encoding="utf-8") as guide:
        lines = guide.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        opening = _FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, fence, info = opening.group(1), opening.group(2), opening.group(3).strip()
        body = []
        j = i + 1
        while j < len(lines) and lines[j].strip() != fence:
            line = lines[j]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            j += 1
        if j == len(lines):
            raise AssertionError("%s:%d: a block that is never closed" % (path, i + 1))
        blocks.append(Block(info, "\n".join(body) + "\n", i + 1))
        i = j + 1
    return blocks


def command_blocks(path):
    """The blocks of commands ("sh") of the guide at `path`, in order."""
    return [block for block in read_blocks(path) if block.info == "sh"]
