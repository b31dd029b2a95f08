import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, render } from '@testing-library/react'
import { AppProgressProvider, useAppProgress } from './AppProgressProvider.jsx'

const kKey = 'vestriel-progress'

// Renders the provider with a probe that exposes the latest hook value.
function mount() {
  const seen = []
  function Probe() {
    seen.push(useAppProgress())
    return null
  }
  const view = render(
    <AppProgressProvider>
      <Probe />
    </AppProgressProvider>,
  )
  return { latest: () => seen.at(-1), first: () => seen[0], unmount: view.unmount }
}

const account = (email, emailCount) => ({ provider: 'gmail', email, status: 'connected', emailCount })
const mail = (id, messageId) => ({ id, from: '', to: [], cc: [], subject: '', body: '', message_id: messageId })

beforeEach(() => localStorage.clear())
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('AppProgressProvider', () => {
  it('throws outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    function Lonely() {
      useAppProgress()
      return null
    }
    expect(() => render(<Lonely />)).toThrow('useAppProgress must be used within AppProgressProvider')
  })

  it('saves the initial record once after the first rendering', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    mount()
    expect(setItem.mock.calls).toEqual([
      [kKey, '{"profile":null,"connectedAccounts":[],"projectId":null,"buildComplete":false,"kelvaneResult":null}'],
    ])
  })

  it('replaces a broken saved text at the first save', () => {
    localStorage.setItem(kKey, 'not json')
    const { latest } = mount()
    expect(latest().profile).toBe(null)
    expect(JSON.parse(localStorage.getItem(kKey)).connectedAccounts).toEqual([])
  })

  it('keeps every change when operations taken at the first rendering finish in any order', async () => {
    const { first, latest } = mount()
    const ops = first()
    let finishGmail, finishOutlook
    const gmail = new Promise((r) => (finishGmail = r)).then(() => {
      ops.addConnectedAccount(account('a@gmail.test', 2))
      ops.addEmails([mail('a', 'm1'), mail('b', 'm2')])
    })
    const outlook = new Promise((r) => (finishOutlook = r)).then(() => {
      ops.addConnectedAccount(account('b@outlook.test', 1))
      ops.addEmails([mail('c', 'm2'), mail('d', 'm3')])
    })
    await act(async () => {
      finishOutlook()
      finishGmail()
      await Promise.all([gmail, outlook])
    })
    expect(latest().connectedAccounts.map((a) => a.email)).toEqual(['b@outlook.test', 'a@gmail.test'])
    expect(latest().accumulatedEmails.map((e) => e.id)).toEqual(['c', 'd', 'a'])
  })

  it('keeps the identity of its operations across changes', () => {
    const { first, latest } = mount()
    act(() => first().setBuildComplete(true))
    expect(latest().buildComplete).toBe(true)
    for (const op of ['setProfile', 'addConnectedAccount', 'removeConnectedAccount', 'addEmails', 'setProjectId',
      'setBuildComplete', 'setKelvaneResult', 'clearKelvaneResult']) {
      expect(latest()[op], op).toBe(first()[op])
    }
  })

  it('writes operations of one synchronous stretch together, once', () => {
    const { latest } = mount()
    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    act(() => {
      latest().setProjectId('p1')
      latest().setBuildComplete(true)
      latest().removeConnectedAccount('nobody@x')
    })
    expect(setItem).toHaveBeenCalledTimes(1)
    expect(JSON.parse(setItem.mock.calls[0][1])).toMatchObject({ projectId: 'p1', buildComplete: true })
  })

  it('comes back after a restart without the gathered messages or the inline archive', () => {
    localStorage.setItem(kKey, '{"buildComplete":false,"theme":"dark"}')
    const before = mount()
    act(() => {
      before.latest().setProfile({ name: 'Ada', email: 'ada@example.org' })
      before.latest().addConnectedAccount(account('ada@example.org', 4))
      before.latest().addEmails([mail('a', 'm1')])
      before.latest().setBuildComplete(true)
      before.latest().setKelvaneResult({ exportId: 'e1', numVectors: 2, kelvaneZipB64: 'UEsDBA==' })
    })
    expect(before.latest().kelvaneResult.kelvaneZipB64).toBe('UEsDBA==')
    before.unmount()

    const after = mount()
    expect(after.latest()).toMatchObject({
      profile: { name: 'Ada', email: 'ada@example.org' },
      connectedAccounts: [account('ada@example.org', 4)],
      accumulatedEmails: [],
      buildComplete: true,
      kelvaneResult: { exportId: 'e1', numVectors: 2 },
    })
    expect('kelvaneZipB64' in after.latest().kelvaneResult).toBe(false)
    expect(JSON.parse(localStorage.getItem(kKey)).theme).toBe('dark')
  })

  it('goes on in memory when storage refuses a write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    const { latest } = mount()
    act(() => latest().setProjectId('p9'))
    expect(latest().projectId).toBe('p9')
  })
})
