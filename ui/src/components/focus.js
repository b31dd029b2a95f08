// Where keyboard focus goes when the control that had it disappears or turns disabled. The
// webview then puts focus on the page's body, where a screen reader announces nothing.
import { useCallback, useEffect, useRef } from 'react'

// The header's title, the main heading of whichever page is shown.
export const kPageHeadingId = 'page-heading'

// Nothing is focused, or only the body: the focused control went away or turned disabled.
export function focusLost() {
  const active = document.activeElement
  return active === null || active === document.body
}

// Focuses the first candidate that is on the page and can take focus; whether one did.
export function focusFirst(...candidates) {
  for (const element of candidates) {
    if (!(element instanceof HTMLElement) || element === document.body) continue
    if (!element.isConnected || element.disabled) continue
    element.focus()
    if (document.activeElement === element) return true
  }
  return false
}

export function focusPageHeading() {
  focusFirst(document.getElementById(kPageHeadingId))
}

// `afterRender(move)` runs `move` once the next render is on the page, when the controls that
// a state change brings back (or enables again) exist. The caller changes that state as well.
export function useFocusAfterRender() {
  const pending = useRef(null)
  useEffect(() => {
    const move = pending.current
    if (move === null) return
    pending.current = null
    move()
  })
  return useCallback((move) => {
    pending.current = move
  }, [])
}
