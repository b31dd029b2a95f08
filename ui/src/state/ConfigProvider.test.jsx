import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, render, screen } from '@testing-library/react'
import { ConfigProvider, useConfig } from './ConfigProvider.jsx'
import { applyAppConfig } from '../cloud/transport.js'

vi.mock('../cloud/transport.js', () => ({ applyAppConfig: vi.fn() }))

const kConfig = {
  backend_mode: 'pod', api_url: 'http://localhost:8000/api/v1', runpod_endpoint_id: null,
  runpod_api_key: null, api_key: null, org_name: 'Acme', org_subtitle: null,
}

let seen
function Probe() {
  seen = useConfig()
  return <p>child</p>
}

// A bridge whose get_app_config answers are settled by the test.
let pending
beforeEach(() => {
  seen = undefined
  pending = []
  window.__VESTRIEL__ = { invoke: vi.fn(() => new Promise((resolve, reject) => pending.push({ resolve, reject }))) }
})
afterEach(() => {
  cleanup()
  vi.clearAllMocks()
  delete window.__VESTRIEL__
})

describe('ConfigProvider', () => {
  it('gives config null and loading true outside a provider', () => {
    render(<Probe />)
    expect(seen).toEqual({ config: null, loading: true })
  })

  it('mounts its children only once the cloud client has the reply', async () => {
    let applied
    applyAppConfig.mockImplementation(() => new Promise((r) => (applied = r)))
    render(<ConfigProvider><Probe /></ConfigProvider>)
    expect(screen.getByRole('status')).toBeTruthy()
    expect(window.__VESTRIEL__.invoke).toHaveBeenCalledWith('get_app_config', {})

    await act(async () => pending[0].resolve(kConfig))
    expect(applyAppConfig).toHaveBeenCalledWith(kConfig)
    expect(screen.queryByText('child')).toBe(null)

    await act(async () => applied())
    expect(screen.getByText('child')).toBeTruthy()
    expect(seen).toEqual({ config: kConfig, loading: false })
  })

  it('after a failed call lets the cloud client fetch for itself and keeps config null', async () => {
    applyAppConfig.mockResolvedValue(undefined)
    render(<ConfigProvider><Probe /></ConfigProvider>)
    await act(async () => pending[0].reject('Config error: unreadable'))
    expect(applyAppConfig).toHaveBeenCalledTimes(1)
    expect(applyAppConfig.mock.calls[0]).toEqual([])
    expect(seen).toEqual({ config: null, loading: false })
  })

  it('comes up even when the cloud client throws', async () => {
    applyAppConfig.mockImplementation(() => {
      throw new Error('boom')
    })
    render(<ConfigProvider><Probe /></ConfigProvider>)
    await act(async () => pending[0].resolve(kConfig))
    expect(seen).toEqual({ config: kConfig, loading: false })
  })
})
