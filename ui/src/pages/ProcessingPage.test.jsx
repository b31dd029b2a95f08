import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { StrictMode } from 'react'
import { act, cleanup, render, screen } from '@testing-library/react'
import { MemoryRouter, Route, Routes } from 'react-router'
import { AppProgressProvider, useAppProgress } from '../state/AppProgressProvider.jsx'
import ProcessingPage from './ProcessingPage.jsx'
import { runCloudPipeline } from '../cloud/pipeline.js'

vi.mock('../cloud/pipeline.js', () => ({ runCloudPipeline: vi.fn() }))

const kKey = 'vestriel-progress'
const kEmails = [{ id: 'a', subject_scrubbed: 's', body_scrubbed: 'b', pii_replacements: [] }]

let calls
beforeEach(() => {
  calls = []
  window.__VESTRIEL__ = {
    invoke(name, args) {
      calls.push({ name, args })
      return Promise.resolve(kEmails)
    },
  }
  runCloudPipeline.mockReset()
  localStorage.clear()
})
afterEach(() => {
  cleanup()
  delete window.__VESTRIEL__
})

// The page in strict mode (effects run twice on mount) with a probe of the progress store.
function mount(profile) {
  localStorage.setItem(kKey, JSON.stringify({ profile }))
  const seen = {}
  function Probe() {
    Object.assign(seen, useAppProgress())
    return null
  }
  render(
    <StrictMode>
      <AppProgressProvider>
        <Probe />
        <MemoryRouter initialEntries={['/processing']}>
          <Routes>
            <Route path="/processing" element={<ProcessingPage />} />
            <Route path="/done" element={<p>done page</p>} />
          </Routes>
        </MemoryRouter>
      </AppProgressProvider>
    </StrictMode>,
  )
  return seen
}

const result = {
  projectId: 'p-9', exportId: 'e-9', numVectors: 7, kelvaneZipB64: 'UEsDBA==', dimension: 384, version: '3',
  downloadUrl: '/dl',
}

describe('ProcessingPage', () => {
  it('runs once per page instance and keeps the inline archive in memory only', async () => {
    runCloudPipeline.mockResolvedValue(result)
    const seen = mount({ name: 'Ada', email: 'ada@example.org' })
    await screen.findByText('done page')
    expect(calls.map((c) => c.name)).toEqual(['get_scrubbed_emails'])
    expect(runCloudPipeline).toHaveBeenCalledTimes(1)
    expect(seen.projectId).toBe('p-9')
    const { projectId: _id, ...stored } = result
    expect(seen.kelvaneResult).toEqual(stored)
    expect(JSON.parse(localStorage.getItem(kKey)).kelvaneResult).toEqual({
      exportId: 'e-9', numVectors: 7, dimension: 384, version: '3', downloadUrl: '/dl',
    })
  })

  it('hands the profile over: absent fields stay absent, a rate brings cost terms', async () => {
    const kCases = [
      ['no rate', { name: 'Ada', email: 'ada@example.org', role: '' },
        { userDetails: { name: 'Ada', email: 'ada@example.org', role: '' } }],
      ['a rate and a currency', { name: 'Bo', email: 'bo@x', ratePerQuery: 2, currency: 'EUR', description: 'd' },
        { userDetails: { name: 'Bo', email: 'bo@x', description: 'd' }, cost: { rate: 2, per: 'query', currency: 'EUR' } }],
      ['a rate without currency', { name: 'Cy', email: 'cy@x', ratePerQuery: 0.5 },
        { userDetails: { name: 'Cy', email: 'cy@x' }, cost: { rate: 0.5, per: 'query', currency: 'USD' } }],
    ]
    for (const [name, profile, expected] of kCases) {
      runCloudPipeline.mockReset()
      runCloudPipeline.mockResolvedValue(result)
      mount(profile)
      await screen.findByText('done page')
      const [input, onStage] = runCloudPipeline.mock.calls[0]
      expect(input, name).toEqual({ projectName: `${profile.name}'s Kelvane`, emails: kEmails, ...expected })
      expect(typeof onStage).toBe('function')
      cleanup()
    }
  })

  it('shows the latest report on the current stage, or its fixed label when the report has no text', async () => {
    let stage
    let finish
    runCloudPipeline.mockImplementation((_input, onStage) => {
      stage = onStage
      return new Promise((_resolve, reject) => {
        finish = reject
      })
    })
    mount({ name: 'Ada', email: 'ada@example.org' })
    await vi.waitFor(() => expect(stage).toBeDefined())
    const labels = () => [...document.querySelectorAll('[data-label]')].map((l) => l.textContent)
    act(() => stage('consolidating', 'Consolidating knowledge...'))
    expect(labels()).toEqual(['Uploading emails', 'Extracting knowledge', 'Consolidating knowledge...', 'Approving rules', 'Building Kelvane'])
    act(() => stage('approving'))
    expect(labels()[3]).toBe('Approving rules')
    await act(async () => finish({ detail: 'odd' }))
    expect(screen.getByRole('alert').textContent).toBe('{"detail":"odd"}')
    const statuses = [...document.querySelectorAll('[data-status]')].map((s) => s.dataset.status)
    expect(statuses).toEqual(['completed', 'completed', 'completed', 'error', 'pending'])
  })
})
