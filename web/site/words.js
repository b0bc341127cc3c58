// The page's own sentences about what the worker reported. The archive's
// texts (names, methods, dates, comments, verdicts) come from the module
// as they are; these only put them into words around numbers.

// The share of the expanded size that packing saved, as `tavo list` shows
// it: whole percent, 0% for an empty member, negative when packing grew it.
export function savedText(packed, expanded) {
  if (expanded === 0) return '0%';
  return `${(100 * (1 - packed / expanded)).toFixed(0)}%`;
}

export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

export function describeKind(kind, start, size) {
  switch (kind) {
    case 'plain':
      return `A plain archive of ${sizeText(size)}.`;
    case 'tavo-sfx':
      return `A self-extractor made by tavo; its archive starts at offset ${start}.`;
    case 'dos-sfx':
      return `An MS-DOS self-extractor; its archive starts at offset ${start}, where its program image ends.`;
    case 'scanned':
      return `A file with an archive inside, at offset ${start}.`;
    default:
      return `An archive (${kind}) at offset ${start}.`;
  }
}

export function describeEnding({ ending, message }) {
  if (ending === 'marker') return '';
  if (ending === 'cut') {
    return 'The archive is cut off: the file ends before the archive does, so members may be missing and the last one may be incomplete.';
  }
  return `The file could not be read to its end: ${message}`;
}

export function describeDamage({ offset, message }) {
  return `At offset ${offset}: ${message}`;
}

export function describeRecord({ recordType, member, length, offset }) {
  const whose = member === 0 ? 'the archive' : `member ${member}`;
  return `A record of type ${recordType} for ${whose}, ${length} bytes, at offset ${offset}: not shown by this page.`;
}

export function commentCut(length) {
  return `(the comment is ${sizeText(length)} long; the page shows its beginning)`;
}
