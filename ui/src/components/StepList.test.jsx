import { afterEach, expect, it } from 'vitest'
import { cleanup, render } from '@testing-library/react'
import StepList from './StepList.jsx'

afterEach(cleanup)

// What each row's badge shows: an icon's name, or the row's number.
function badges(container) {
  return [...container.querySelectorAll('li')].map((li) => {
    const svg = li.firstChild.querySelector('svg')
    return svg ? svg.getAttribute('class').split(' ')[1] : li.firstChild.textContent
  })
}

it('shows each status by its badge, an unknown one as pending, and a rule between rows', () => {
  const steps = ['completed', 'active', 'error', 'pending', 'queued'].map((status, i) => ({ label: `Step ${i}`, status }))
  const { container } = render(<StepList steps={steps} />)
  expect(badges(container)).toEqual(['lucide-check', 'lucide-loader-circle', 'lucide-circle-alert', '4', '5'])
  expect(container.querySelector('.lucide-loader-circle').getAttribute('class')).toContain('animate-spin')
  const rows = [...container.querySelectorAll('li')]
  expect(rows.map((li) => li.children[1].textContent)).toEqual(['Step 0', 'Step 1', 'Step 2', 'Step 3', 'Step 4'])
  expect(rows.map((li) => li.children.length)).toEqual([3, 3, 3, 3, 2])
  expect(rows[4].children[1].className).toBe(rows[3].children[1].className)
})
