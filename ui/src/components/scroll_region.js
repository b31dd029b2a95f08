// A region that scrolls but holds nothing Tab can reach can't be scrolled from the keyboard:
// arrow keys, Space and Page Down act on the focused element's scrolling box, and focus never
// gets inside this one. Such a region takes focus itself (WCAG 2.1.1), and only then, so the
// Tab order of pages that fit or have controls stays as it is.
import { useEffect, useState } from 'react'

const kReachable = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(', ')

function scrolls(element) {
  return element.scrollHeight > element.clientHeight || element.scrollWidth > element.clientWidth
}

// Whether `element` (null while there is none) scrolls and holds no control, followed as its
// size, its content and its controls change. Callers keep the element in state (a callback
// ref), so that one drawn later is followed too.
export function useBareScrollRegion(element) {
  const [bare, setBare] = useState(false)
  useEffect(() => {
    if (!element) {
      setBare(false)
      return undefined
    }
    // (jsdom has no ResizeObserver; the content's changes are still followed there.)
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => look()) : null
    function look() {
      // The content's size moves the scroll height while the region's own box stays.
      if (sizes) for (const child of element.children) sizes.observe(child)
      setBare(scrolls(element) && element.querySelector(kReachable) === null)
    }
    const changes = new MutationObserver(look)
    sizes?.observe(element)
    changes.observe(element, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['disabled', 'tabindex', 'href', 'type', 'contenteditable'],
    })
    look()
    return () => {
      sizes?.disconnect()
      changes.disconnect()
    }
  }, [element])
  return bare
}
