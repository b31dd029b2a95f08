// A modal yes/no box over the whole window. It keeps no state of the answer: the caller shows
// and hides it. Only its two buttons answer; a click beside the card and the Escape key do
// nothing, so a stray click cannot be taken for either answer.
import { useEffect, useRef } from 'react'

import { kPrimaryButton } from './buttons.js'
import { isKey } from './keys.js'

export default function ConfirmDialog({ title, message, confirmLabel, cancelLabel, onConfirm, onCancel }) {
  const cancel = useRef(null)
  const card = useRef(null)

  // Focus goes to the harmless answer when the box opens, and back to where it was (the
  // control that opened it) when the box goes, if that control is still on the page. While it
  // is open the page behind is covered, so Tab and Shift+Tab go round the box's own buttons,
  // from wherever focus was left (a click on the backdrop leaves it on the page's body).
  useEffect(() => {
    const before = document.activeElement
    cancel.current?.focus()
    function keepFocusInside(event) {
      if (!isKey(event, 'Tab') || !card.current) return
      const controls = [...card.current.querySelectorAll('button:not([disabled])')]
      if (controls.length === 0) return
      const at = controls.indexOf(document.activeElement)
      const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : (at + 1) % controls.length
      event.preventDefault()
      controls[next].focus()
    }
    document.addEventListener('keydown', keepFocusInside, true)
    return () => {
      document.removeEventListener('keydown', keepFocusInside, true)
      if (before instanceof HTMLElement && before.isConnected) before.focus()
    }
  }, [])

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-4 backdrop-blur-sm">
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="confirm-dialog-title"
        aria-describedby="confirm-dialog-message"
        className="w-full max-w-md rounded-2xl bg-[var(--color-surface)] p-6 shadow-xl"
      >
        <h2 id="confirm-dialog-title" className="m-0 text-lg font-bold">
          {title}
        </h2>
        <p id="confirm-dialog-message" className="mt-2 mb-0 text-sm text-[var(--color-text-muted)]">
          {message}
        </p>
        <div className="mt-6 flex gap-3">
          <button
            ref={cancel}
            type="button"
            onClick={onCancel}
            className="flex-1 cursor-pointer rounded-xl border border-[var(--color-border)] bg-[var(--color-surface)] px-4 py-2 text-sm hover:bg-[var(--color-surface-hover)]"
          >
            {cancelLabel}
          </button>
          <button
            type="button"
            onClick={onConfirm}
            className={`${kPrimaryButton} flex-1 px-4 py-2`}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  )
}
