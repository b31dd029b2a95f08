// A scrubbed body with its placeholders marked. Mail text is untrusted, so every piece is a
// React text node: nothing here is ever parsed as markup.

import { Fragment } from 'react'

const kRegexSpecials = /[.*+?^${}()|[\]\\]/g

function escapeLiteral(text) {
  return text.replace(kRegexSpecials, '\\$&')
}

// The body as a list of pieces, each {text} or {text, record} for a marked placeholder. The
// first record of each placeholder text stands for all its occurrences; a record without a
// placeholder text marks nothing.
export function highlightPieces(body, replacements) {
  if (!body || !replacements || replacements.length === 0) return body ? [{ text: body }] : []
  const byText = new Map()
  for (const record of replacements) {
    const text = record?.replacement
    if (typeof text !== 'string' || text === '' || byText.has(text)) continue
    byText.set(text, record)
  }
  if (byText.size === 0) return [{ text: body }]
  // One alternation in first-seen order: at a position where two texts could match, the
  // earlier one wins, and matches never overlap.
  const pattern = new RegExp(`(${[...byText.keys()].map(escapeLiteral).join('|')})`, 'g')
  return body
    .split(pattern)
    .filter((piece) => piece !== '')
    .map((piece) => (byText.has(piece) ? { text: piece, record: byText.get(piece) } : { text: piece }))
}

export default function PiiHighlight({ body, replacements }) {
  return (
    <>
      {highlightPieces(body, replacements).map((piece, i) =>
        piece.record ? (
          <span
            key={i}
            className="pii-highlight"
            title={`Category: ${piece.record.category} | Original: ${piece.record.original}`}
          >
            {piece.text}
          </span>
        ) : (
          <Fragment key={i}>{piece.text}</Fragment>
        ),
      )}
    </>
  )
}
