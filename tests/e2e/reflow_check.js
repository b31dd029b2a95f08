// What a narrow window (a 600 px wide viewport, as at 200 % zoom) must not do to the page in
// view: a row's subject narrower than its first word, a control outside its card, or content
// that scrolls sideways (a table may, inside its own scrolling box). Gives one line per fault.
(() => {
  const faults = []
  const box = (element) => element.getBoundingClientRect()
  const px = (value) => Math.round(value * 10) / 10

  // The word's width in the subject's font, measured apart: a cut text measures cut.
  const widthOf = (word, like) => {
    const probe = document.createElement('span')
    probe.textContent = word
    probe.style.cssText = `position: absolute; visibility: hidden; white-space: pre; font: ${getComputedStyle(like).font}`
    document.body.append(probe)
    const width = probe.getBoundingClientRect().width
    probe.remove()
    return width
  }
  for (const subject of document.querySelectorAll('[data-row-id] [data-subject]')) {
    const text = subject.textContent
    const word = text.trim().split(/\s+/)[0] ?? ''
    if (word === '') continue
    const needed = widthOf(word, subject)
    if (subject.clientWidth + 0.5 < needed) {
      faults.push(`the subject "${text}" is ${px(subject.clientWidth)} px wide, its first word ${px(needed)} px`)
    }
  }

  // An account's address is cut only when no line could hold it.
  for (const address of document.querySelectorAll('main li .truncate')) {
    if (address.scrollWidth > address.clientWidth + 0.5 && address.clientWidth < 200) {
      faults.push(`the address "${address.textContent}" is cut to ${px(address.clientWidth)} px`)
    }
  }

  // A control inside a box that scrolls sideways within the card may lie beyond the card's edge.
  const scrolledAway = (element, card) => {
    for (let e = element.parentElement; e && e !== card; e = e.parentElement) {
      if (['auto', 'scroll'].includes(getComputedStyle(e).overflowX)) return true
    }
    return false
  }
  const kCards = 'main .card, main [data-row-id], main li, [role="dialog"]'
  const kControls = 'button, input, select, textarea, a[href], [tabindex="0"], [data-pii-count], [data-row-header] svg'
  for (const card of document.querySelectorAll(kCards)) {
    const outer = box(card)
    for (const control of card.querySelectorAll(kControls)) {
      const inner = box(control)
      if (inner.width === 0 && inner.height === 0) continue
      if (scrolledAway(control, card)) continue
      const outside = inner.left < outer.left - 0.5 || inner.right > outer.right + 0.5 ||
        inner.top < outer.top - 0.5 || inner.bottom > outer.bottom + 0.5
      if (outside) {
        const name = (control.getAttribute('aria-label') || control.textContent || control.tagName).trim().slice(0, 40)
        faults.push(`"${name}" lies outside its card (${px(inner.left)}..${px(inner.right)} of ${px(outer.left)}..${px(outer.right)})`)
      }
    }
  }

  const main = document.querySelector('main')
  if (main && main.scrollWidth > main.clientWidth) faults.push(`the content scrolls sideways (${main.scrollWidth} of ${main.clientWidth} px)`)
  if (document.documentElement.scrollWidth > innerWidth) faults.push('the page scrolls sideways')
  return faults
})()
